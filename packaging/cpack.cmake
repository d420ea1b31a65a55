# Read by cpack before each generator runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without these CPack still builds the package, with no Depends field.
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  find_program(file_command file)
  find_program(dpkg_parsechangelog dpkg-parsechangelog)
  if(NOT dpkg_shlibdeps OR NOT file_command OR NOT dpkg_parsechangelog)
    message(FATAL_ERROR "The package's Depends field is computed by dpkg-shlibdeps, which needs "
                        "file: apt-get install dpkg-dev file")
  endif()

  # The same tree gives the same package, whenever it is built: its times are
  # those of the newest changelog entry, unless SOURCE_DATE_EPOCH says otherwise.
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    execute_process(COMMAND ${dpkg_parsechangelog} --file ${CPACK_VERSION_TITLE_CHANGELOG}
                            --show-field Timestamp
                    OUTPUT_VARIABLE timestamp OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{SOURCE_DATE_EPOCH} ${timestamp})
  endif()
endif()
