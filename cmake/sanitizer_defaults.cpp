// Default settings for the sanitized builds, compiled into every program of such a build.
// End-to-end tests start the programs in a clean environment, so settings passed through
// *SAN_OPTIONS would not reach them; these make every process report the same way: on
// standard error, at the first finding, with an exit status no command of ours uses.
// Settings in the environment are read after these and still win.

#define VEXACTL_SANITIZER_HOOK extern "C" __attribute__((used, visibility("default"))) const char*

// 86 marks "a sanitizer found something": the program's own statuses are small numbers.
VEXACTL_SANITIZER_HOOK __asan_default_options() {
  return "halt_on_error=1:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:"
         "check_initialization_order=1:strict_init_order=1:print_summary=1";
}

VEXACTL_SANITIZER_HOOK __lsan_default_options() { return "exitcode=86:print_suppressions=0"; }

VEXACTL_SANITIZER_HOOK __ubsan_default_options() {
  return "halt_on_error=1:exitcode=86:print_stacktrace=1";
}

// The libraries come from Debian uninstrumented (libcurl, libcpp-httplib, libstdc++'s compiled
// part): the thread sanitizer cannot see all of their internal synchronisation, and reported
// races between two of libcpp-httplib's own threads on memory only it touches. So memory that
// library code touches through intercepted calls (memcmp, operator new) is not checked; every
// access our code makes still is, and the synchronisation the libraries do through the system
// (mutexes, sockets) still counts.
VEXACTL_SANITIZER_HOOK __tsan_default_options() {
  return "halt_on_error=1:exitcode=86:second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}

