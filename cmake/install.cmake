# `cmake --install`: everything a package manager needs, under the GNU
# directories of CMAKE_INSTALL_PREFIX (and DESTDIR when set), and nothing from
# the source tree used afterwards:
#   bin/                      kaven-boundary, kaven-compartment, and links to the four
#                             Python commands
#   share/kaven/tools/        the Python commands and their package kaven_tools, with
#                             the npm packages they run (node_modules/), laid out as in
#                             the source tree so that they find each other the same way
#   share/kaven/workflow/     the Snakemake workflow (it finds tools/ beside it)
#   share/kaven/examples/     the bundled example and examples/run.sh
#   share/doc/kaven/          README.md, docs/, mkdocs.yml, LICENSE, THIRD-PARTY.md
include(GNUInstallDirs)

set(KAVEN_INSTALL_PYTHON "/usr/bin/python3" CACHE STRING
    "The Python interpreter that the installed Python commands and workflow scripts run under")
set(kaven_share ${CMAKE_INSTALL_DATADIR}/kaven)

install(TARGETS kaven-boundary kaven-compartment RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The start of an installed Python script. The kernel splits a "#!" line at
# blanks, so an interpreter whose path holds one (a conda PREFIX with a blank)
# is started by /bin/sh instead, which execs it quoted; to Python the sh line
# is a string. Characters that sh would read inside the quotes, or that would
# end the string, are refused.
if(KAVEN_INSTALL_PYTHON MATCHES "[\"$`\\'\n]")
  message(FATAL_ERROR "KAVEN_INSTALL_PYTHON '${KAVEN_INSTALL_PYTHON}' holds a quote, '$', '`', "
                      "a backslash or a line end, which the installed commands could not be "
                      "started with: install into a prefix (or give a Python) whose path has "
                      "none of them")
elseif(KAVEN_INSTALL_PYTHON MATCHES "[ \t]")
  set(kaven_script_start
      "#!/bin/sh\n'''exec' \"${KAVEN_INSTALL_PYTHON}\" \"$0\" \"$@\"\n' '''\n")
else()
  set(kaven_script_start "#!${KAVEN_INSTALL_PYTHON}\n")
endif()

# A Python script of the source tree, installed with kaven_script_start in
# place of its first line, Debian's /usr/bin/python3; other files (shell
# scripts) as they are.
function(kaven_install_script source destination)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  set(copy ${CMAKE_BINARY_DIR}/install-scripts/${relative})
  file(READ ${source} text)
  string(REGEX REPLACE "^#!/usr/bin/python3\n" "${kaven_script_start}" text "${text}")
  file(WRITE ${copy}.part "${text}")
  file(COPY_FILE ${copy}.part ${copy} ONLY_IF_DIFFERENT)  # keeps the time stamp when unchanged
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(PROGRAMS ${copy} DESTINATION ${destination})
endfunction()

set(kaven_commands kaven-prepare kaven-tracks kaven-plot kaven-report)
foreach(command ${kaven_commands})
  kaven_install_script(${CMAKE_SOURCE_DIR}/tools/${command} ${kaven_share}/tools)
  # bin/<command> -> ../share/kaven/tools/<command>: the command resolves the
  # link and finds its package beside the target.
  file(RELATIVE_PATH target ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_DATADIR}/kaven/tools/${command})
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(link \"\${bin}/${command}\")
    message(STATUS \"Installing: \${link} -> ${target}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endforeach()
install(DIRECTORY tools/kaven_tools DESTINATION ${kaven_share}/tools
        FILES_MATCHING PATTERN "*.py" PATTERN "*.mjs" PATTERN "*.js" PATTERN "*.css"
                       PATTERN "*.tsv" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/generated/VERSION DESTINATION ${kaven_share}/tools/kaven_tools)

# The npm packages the commands run (igv.js for kaven-report, hic-straw for
# .hic maps), as tools/runtime-javascript.txt lists them; `npm ci` in tools/
# (scripts/install-deps.sh) puts them there, and installing without them fails.
file(STRINGS tools/runtime-javascript.txt kaven_javascript REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/tools/runtime-javascript.txt)
install(CODE "
  if(NOT EXISTS \"${CMAKE_SOURCE_DIR}/tools/node_modules/igv/dist/igv.min.js\")
    message(FATAL_ERROR \"${CMAKE_SOURCE_DIR}/tools/node_modules is missing or incomplete: \"
                        \"run `npm ci` there (scripts/install-deps.sh does) and install again\")
  endif()")
set(kaven_node_modules ${kaven_share}/tools/node_modules)
foreach(part ${kaven_javascript})
  if(part MATCHES "/$")
    install(DIRECTORY tools/node_modules/${part} DESTINATION ${kaven_node_modules}/${part})
  else()
    get_filename_component(folder ${kaven_node_modules}/${part} DIRECTORY)
    install(FILES tools/node_modules/${part} DESTINATION ${folder})
  endif()
endforeach()

# The workflow: its Python scripts run under KAVEN_INSTALL_PYTHON like the commands.
install(DIRECTORY workflow/ DESTINATION ${kaven_share}/workflow
        PATTERN "scripts" EXCLUDE PATTERN "__pycache__" EXCLUDE PATTERN ".snakemake" EXCLUDE)
install(CODE "set(KAVEN_WORKFLOW_CONFIG \"${kaven_share}/workflow/config.yaml\")")
install(SCRIPT cmake/installed-workflow-config.cmake)
file(GLOB kaven_workflow_scripts LIST_DIRECTORIES false CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/workflow/scripts/*)
foreach(script ${kaven_workflow_scripts})
  kaven_install_script(${script} ${kaven_share}/workflow/scripts)
endforeach()

install(DIRECTORY examples/ DESTINATION ${kaven_share}/examples
        PATTERN "__pycache__" EXCLUDE PATTERN "run.sh" EXCLUDE)
install(PROGRAMS examples/run.sh DESTINATION ${kaven_share}/examples)
install(FILES README.md mkdocs.yml LICENSE THIRD-PARTY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
