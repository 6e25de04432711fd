# Turns a text file into a header holding it as a C++ string constant, so a
# program can carry its help text when no file is at hand.
function(kaven_embed_text input output symbol)
  file(READ ${input} KAVEN_EMBED_CONTENT)
  set(KAVEN_EMBED_SYMBOL ${symbol})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embed_text.h.in ${output} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
