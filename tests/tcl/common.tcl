# SPDX-License-Identifier: Zlib
# What the zedarapng tests share, sourced after their preamble (which sets
# build, work, python, support and zpng): files, pixels and the oracles.

proc slurp {f} {
    set ch [open $f rb]
    set d [read $ch]
    close $ch
    return $d
}

proc write_file {name bytes} {
    global work
    set f [file join $work $name]
    set ch [open $f wb]
    puts -nonewline $ch $bytes
    close $ch
    return $f
}

# The pixels of a photo as one string: Tk's own PNG encoding of an RGB(A)
# copy made with the "set" rule, so two photos give the same string exactly
# when they have the same size and the same red, green, blue and alpha.
proc pixels {img} {
    set c [image create photo]
    $c copy $img -compositingrule set
    set d [$c data -format png]
    image delete $c
    return $d
}

# What zpng info --json (header, frames) and Pillow (texts) say of a file,
# as a dict with zedarapng::info's keys.
proc oracle {file} {
    global python support zpng
    exec $python [file join $support png_info_oracle.py] $zpng $file
}

# A dict as rows of key and value, sorted, with frames as sorted rows of
# their own, so that two dicts compare whatever order their keys came in.
proc canonical {d} {
    set out {}
    foreach key [lsort [dict keys $d]] {
        set v [dict get $d $key]
        if {$key eq "frames"} { set v [lmap f $v {lsort -stride 2 $f}] }
        if {$key eq "text"} { set v [lmap w $v {set w}] }
        lappend out $key $v
    }
    return $out
}

proc chunk {type data} {
    return [binary format I [string length $data]]$type$data[binary format I [zlib crc32 $type$data]]
}
