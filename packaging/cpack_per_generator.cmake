# Read by cpack for each generator: the Debian package installs under /usr; the source
# tarball (make package_source) holds the tree as it is.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
