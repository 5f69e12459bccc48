# Run by cpack once it has made the package: each member of the .deb (an ar
# archive: debian-binary, control.tar.gz, data.tar.gz) gets mode 0644 in its
# header.  cpack writes there the mode of the file it made the member from,
# which follows cpack's umask; so does nothing else in the package.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${_deb}" _size)
  # After the magic "!<arch>\n", one 60-byte header per member, then the
  # member, padded to an even length.  The header: name 16, time 12, owner
  # 6, group 6, mode 8 (octal), size 10, "`\n".
  set(_at 8)
  while(_at LESS _size)
    file(READ "${_deb}" _header OFFSET ${_at} LIMIT 60)
    string(SUBSTRING "${_header}" 48 10 _length)
    string(STRIP "${_length}" _length)
    if(NOT _length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${_deb}: no ar member header at byte ${_at}")
    endif()
    math(EXPR _mode_at "${_at} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
                            sh "${_deb}" ${_mode_at}
                    RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "${_deb}: the mode of the member at byte ${_at} could not be set")
    endif()
    math(EXPR _at "${_at} + 60 + ${_length} + ${_length} % 2")
  endwhile()
endforeach()
