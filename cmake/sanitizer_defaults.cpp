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

VEXACTL_SANITIZER_HOOK __tsan_default_options() {
  return "halt_on_error=1:exitcode=86:second_deadlock_stack=1";
}

// libcpp-httplib (the stand-in's and the tests' HTTP server) comes from Debian uninstrumented:
// the thread sanitizer cannot see all of its internal synchronisation and reported races
// between two of its own threads, so the memory its own code touches through intercepted
// calls is left unchecked. The code it calls back into, ours, is still checked.
VEXACTL_SANITIZER_HOOK __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
