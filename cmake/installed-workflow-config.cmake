# Run at install time (install(SCRIPT)): the installed workflow's config.yaml
# names the programs by their names alone, so that an installed copy runs the
# commands on PATH (the installed ones) rather than paths into a source tree.
# KAVEN_WORKFLOW_CONFIG is the installed file's path below the prefix.
set(config "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KAVEN_WORKFLOW_CONFIG}")
file(READ "${config}" text)
string(REGEX REPLACE "\n(  [a-z]+: )[^\n]*/(kaven-[a-z]+)" "\n\\1\\2" text "${text}")
file(WRITE "${config}" "${text}")
