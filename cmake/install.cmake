# SPDX-License-Identifier: Zlib
# Installation: header, library, pkg-config and CMake package files, the
# three Tcl packages in their directories under the Tcl package directory,
# the tool and the manual pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEDARA_TCL_DIR ${CMAKE_INSTALL_LIBDIR}/tcltk CACHE STRING "Tcl package directory, relative to the prefix")

install(FILES ${CMAKE_SOURCE_DIR}/include/zedara/png.h ${CMAKE_SOURCE_DIR}/include/zedara/zedara.h
              ${CMAKE_SOURCE_DIR}/include/zedara/zedara.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zedara)
install(TARGETS zedara EXPORT zedaraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Installed programs and modules find the installed library through a run
# path relative to themselves, so that any prefix works without
# LD_LIBRARY_PATH; a library directory the dynamic linker searches anyway
# (/usr/lib/<triplet> under the prefix /usr) needs none.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} zedara_system_libdir_index)
function(zedara_find_library_from target dir)
  if(zedara_system_libdir_index EQUAL -1)
    file(RELATIVE_PATH rel /root/${dir} /root/${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" rel "${rel}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
  endif()
endfunction()

# Outside the linker's own directories, a client linked by pkg-config's
# flags finds the library the same way.
if(zedara_system_libdir_index EQUAL -1)
  set(PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
# Paths in the installed files are relative, so that the tree can be installed
# under any prefix (cmake --install --prefix DIR).
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zedara.pc.in ${CMAKE_BINARY_DIR}/zedara.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zedara.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT zedaraTargets NAMESPACE zedara:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zedara)
# The build tree is a package too: find_package(zedara) with zedara_DIR=build.
export(EXPORT zedaraTargets NAMESPACE zedara:: FILE ${CMAKE_BINARY_DIR}/zedaraTargets.cmake)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zedaraConfig.cmake.in ${CMAKE_BINARY_DIR}/zedaraConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zedaraConfigVersion.cmake
                                 VERSION 1.4.2 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zedaraConfig.cmake ${CMAKE_BINARY_DIR}/zedaraConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zedara)

# The index of a Tcl package, in its directory; FILE (relative to the
# prefix) is the library it loads.
function(zedara_tcl_package name version file init)
  set(PKG_NAME ${name})
  set(PKG_VERSION ${version})
  file(RELATIVE_PATH PKG_REL /root/${ZEDARA_TCL_DIR}/${name}${version} /root/${file})
  set(PKG_INIT ${init})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pkgIndex.installed.tcl.in
                 ${CMAKE_BINARY_DIR}/tcl-index/${name}/pkgIndex.tcl @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tcl-index/${name}/pkgIndex.tcl
          DESTINATION ${ZEDARA_TCL_DIR}/${name}${version})
endfunction()
# The loadable modules live in their package's directory; zedara's index
# loads the shared library under its runtime name, so that the package loads
# without the development link.
set(zadore_dir ${ZEDARA_TCL_DIR}/zadore1.2.5.0.3)
install(TARGETS zadore LIBRARY DESTINATION ${zadore_dir})
zedara_tcl_package(zadore 1.2.5.0.3 ${zadore_dir}/libzadore.so Zadore)
zedara_tcl_package(zedara 1.4.2.0.3 ${CMAKE_INSTALL_LIBDIR}/libzedara.so.${ZEDARA_SOVERSION} Zedara)
if(TARGET zedarapng)
  set(zedarapng_dir ${ZEDARA_TCL_DIR}/zedarapng1.4.2.0.3)
  zedara_find_library_from(zedarapng ${zedarapng_dir})
  install(TARGETS zedarapng LIBRARY DESTINATION ${zedarapng_dir})
  zedara_tcl_package(zedarapng 1.4.2.0.3 ${zedarapng_dir}/libzedarapng.so Zedarapng)
endif()

# The tool and the manual pages.
if(TARGET zpng)
  zedara_find_library_from(zpng ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zpng RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/doc/zedara.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES ${CMAKE_SOURCE_DIR}/doc/zpng.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
