# Run by cpack once the package is made: CPack gives the ar archive's members the modes their
# files had under the caller's umask, which strip-nondeterminism (Debian's own tool for this)
# normalizes, so the umask never reaches the package.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND strip-nondeterminism --normalizers=+ar --type ar --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
