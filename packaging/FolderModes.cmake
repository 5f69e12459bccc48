# Run by cpack once it has installed the package's files into its staging
# folder, before it packs them: every folder of the package gets mode 0755,
# whatever the umask of the build and of cpack (the installation makes the
# folders above its files with the umask's modes, and copies the icon
# folders with the modes they have in the build).
file(GLOB_RECURSE _entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_entry IN LISTS _entries)
  if(IS_DIRECTORY "${_entry}" AND NOT IS_SYMLINK "${_entry}")
    file(CHMOD "${_entry}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
