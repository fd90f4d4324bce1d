# Read by CPack for each generator before it installs anything: a package without a
# maintainer stops here, before CPack would go on to fail with a misleading error of its own.
if("${CPACK_DEBIAN_PACKAGE_MAINTAINER}" STREQUAL "")
  message(FATAL_ERROR "the package needs a maintainer: configure with "
    "-DMIGRATE_PACKAGE_MAINTAINER='Full Name <address@example.org>'")
endif()
