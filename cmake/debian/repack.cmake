# Run by cpack once it has made the .deb files. cpack takes each file's and
# folder's mode from the disk, where the umask made them, and writes the
# archive's members with them: unpacked and packed again by dpkg-deb, every
# folder is 0755 and every file 0644 or 0755, every time SOURCE_DATE_EPOCH,
# and the bytes are those of any other build of the same source.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # dpkg-deb only clamps later times to SOURCE_DATE_EPOCH; the folders it
  # unpacked into are made now.
  execute_process(COMMAND find ${tree} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
