# SPDX-License-Identifier: Zlib
# Installation: header, libraries, pkg-config and CMake package files, and
# the three Tcl packages with their indexes under the Tcl package directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEDARA_TCL_DIR ${CMAKE_INSTALL_LIBDIR}/tcltk CACHE STRING "Tcl package directory, relative to the prefix")

install(FILES ${CMAKE_SOURCE_DIR}/include/zedara/png.h ${CMAKE_SOURCE_DIR}/include/zedara/zedara.h
              ${CMAKE_SOURCE_DIR}/include/zedara/zedara.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zedara)
install(TARGETS zedara EXPORT zedaraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zadore LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET zedarapng)
  install(TARGETS zedarapng LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

function(zedara_tcl_package name version file init)
  set(PKG_NAME ${name})
  set(PKG_VERSION ${version})
  file(RELATIVE_PATH PKG_REL /root/${ZEDARA_TCL_DIR}/${name}${version} /root/${CMAKE_INSTALL_LIBDIR}/${file})
  set(PKG_INIT ${init})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pkgIndex.installed.tcl.in
                 ${CMAKE_BINARY_DIR}/tcl-index/${name}/pkgIndex.tcl @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tcl-index/${name}/pkgIndex.tcl
          DESTINATION ${ZEDARA_TCL_DIR}/${name}${version})
endfunction()
zedara_tcl_package(zadore 1.2.5.0.3 libzadore.so Zadore)
# The runtime name, so that the package loads without the development link.
zedara_tcl_package(zedara 1.4.2.0.3 libzedara.so.${ZEDARA_SOVERSION} Zedara)
if(TARGET zedarapng)
  zedara_tcl_package(zedarapng 1.4.2.0.3 libzedarapng.so Zedarapng)
endif()

# The tool and the manual pages.
if(TARGET zpng)
  install(TARGETS zpng RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/doc/zedara.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES ${CMAKE_SOURCE_DIR}/doc/zpng.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
