# KAVEN_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (the test
# builds). KAVEN_TSAN: ThreadSanitizer, for the threads of -j (clang; see
# docs/thread-sanitizer.md). The two runtimes cannot share a process.
option(KAVEN_TSAN "Build with ThreadSanitizer (clang; see docs/thread-sanitizer.md)" OFF)
if(KAVEN_SANITIZE AND KAVEN_TSAN)
  message(FATAL_ERROR "KAVEN_SANITIZE and KAVEN_TSAN exclude each other: pick one")
endif()

add_library(kaven_sanitizers INTERFACE)
if(KAVEN_SANITIZE)
  set(_kaven_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KAVEN_TSAN)
  set(_kaven_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_kaven_san)
  target_compile_options(kaven_sanitizers INTERFACE ${_kaven_san})
  target_link_options(kaven_sanitizers INTERFACE ${_kaven_san})
endif()
