# Writes the Debian copyright file, in the machine-readable format, from the
# licence: cmake -DLICENSE=LICENSE -DNAME=name -DOUTPUT=copyright -P this
file(READ "${LICENSE}" licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+)")
  message(FATAL_ERROR "${LICENSE} has no line that starts with \"Copyright (c)\"")
endif()
set(holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
# In a field's text an empty line is written as a full stop, and every line
# is indented.
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}

Files: *
Copyright: ${holders}
License: Expat
 ${terms}
")
