# Run by CPack on its staging tree before it builds the package: strips the
# executable as Debian's own packaging does (no symbols, no compiler notes) and
# writes the changelog, whose trailer names the package's maintainer (package_config.cmake
# has made sure there is one).
file(GLOB_RECURSE executables "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/migrate-messages")
if(NOT executables)
  message(FATAL_ERROR "no migrate-messages executable under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(executable IN LISTS executables)
  execute_process(COMMAND "${CPACK_MIGRATE_STRIP}" --strip-unneeded --remove-section=.comment
      --remove-section=.note "${executable}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${executable}")
  endif()
  cmake_path(GET executable PARENT_PATH bin)
  cmake_path(GET bin PARENT_PATH prefix)
  set(doc "${prefix}/share/doc/migrate-messages")
  configure_file("${CPACK_MIGRATE_PACKAGING_DIR}/changelog.in" "${doc}/changelog" @ONLY)
  # -n: no name or time stamp inside, so equal inputs give equal packages.
  execute_process(COMMAND gzip -9 -n -f "${doc}/changelog" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${doc}/changelog")
  endif()
endforeach()
