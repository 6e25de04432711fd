add_library(kaven_warnings INTERFACE)
target_compile_options(kaven_warnings INTERFACE -Wall -Wextra)
