# Run by CPack once the package is built. The client loads its login plugins
# (caching_sha2_password, client_ed25519) at run time from libmariadb3's package,
# which no library dependency shows. dpkg-shlibdeps names that package for the
# linked client library; should a build ever link the client otherwise, the
# plugins would go missing unseen, so such a package is refused here.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb -f "${package}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT ", ${depends}," MATCHES ", libmariadb3[ ,]")
    file(REMOVE "${package}")
    message(FATAL_ERROR "the package must depend on libmariadb3, which carries the client's "
      "login plugins; Depends is: ${depends}")
  endif()
endforeach()
