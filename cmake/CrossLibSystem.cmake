# agents_cross_libsystem: for a macOS build made on another system, the
# libSystem functions the test programs (GoogleTest, the child-process
# helpers, the tests themselves) call and the synthesized libSystem link
# stub lacks, each left for the loader to bind (-U): the real libSystem of a
# Mac exports every one of them. Only C library and POSIX names belong here.
set(agents_cross_libsystem_names
  # C library
  _DefaultRuneLocale __maskrune __tolower environ fclose fdopen fflush fputc memchr remove strerror strtod strtoull
  strcasecmp strdup strrchr rand regcomp regexec regfree access getcwd
  __toupper fread fseek ftell nextafter strchr strstr strtol wcslen wcsstr wmemcmp
  fileno fopen putchar vprintf wcscmp wmemchr
  _NSGetArgc _NSGetArgv chdir execv mkstemp
  llround malloc_zone_statistics
  # x86_64 names of the 64-bit inode calls
  stat$INODE64
  # Mach: GoogleTest counts the threads of the process
  task_threads vm_deallocate
  # POSIX: processes, pipes, descriptors, polling
  posix_spawn posix_spawn_file_actions_adddup2 posix_spawn_file_actions_destroy posix_spawn_file_actions_init
  posix_spawnattr_destroy posix_spawnattr_init posix_spawnattr_setflags posix_spawnattr_setsigdefault
  posix_spawnattr_setsigmask sigemptyset sigfillset sigaddset waitpid fork pause
  pipe fcntl dup dup2 getdtablesize poll sched_yield
)
# The options go through a response file of the compiler driver, read
# without a shell: some names hold a $.
set(options "")
foreach(name IN LISTS agents_cross_libsystem_names)
  string(APPEND options "-Wl,-U,_${name}\n")
endforeach()
set(file "${CMAKE_BINARY_DIR}/cross-libsystem-undefined.rsp")
file(WRITE "${file}" "${options}")
add_library(agents_cross_libsystem INTERFACE)
target_link_options(agents_cross_libsystem INTERFACE "@${file}")
