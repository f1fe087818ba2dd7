# The tool's man pages and bash completion, written from the built tool's
# --help (packaging/tool_docs.sh), so that every command the tool has gets
# its page and its completion. The pages need help2man (Debian's help2man);
# without it the completion alone is written.
find_program(KELO_HELP2MAN help2man)
set(KELO_TOOL_DOCS_HELP2MAN "")
if(KELO_HELP2MAN)
  set(KELO_TOOL_DOCS_HELP2MAN ${KELO_HELP2MAN})
else()
  message(STATUS "kelodev man pages: not written (help2man not found)")
endif()
set(KELO_TOOL_DOCS ${PROJECT_BINARY_DIR}/tool-docs)
# The pages' names follow the commands, which only the built tool knows: the
# stamp stands for them, and their folder is installed whole.
add_custom_command(
  OUTPUT ${KELO_TOOL_DOCS}/kelodev.bash
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/tool_docs.sh $<TARGET_FILE:kelodev> ${KELO_TOOL_DOCS} ${PROJECT_VERSION}
          ${KELO_TOOL_DOCS_HELP2MAN}
  DEPENDS kelodev ${PROJECT_SOURCE_DIR}/packaging/tool_docs.sh
  COMMENT "kelodev: man pages and bash completion from its --help")
add_custom_target(kelodev_docs ALL DEPENDS ${KELO_TOOL_DOCS}/kelodev.bash)

if(KELO_HELP2MAN)
  install(DIRECTORY ${KELO_TOOL_DOCS}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT Tool)
endif()
# Where bash-completion loads a command's completion from when it is first used.
set(KELO_INSTALL_BASHCOMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE STRING
  "Where the bash completion of kelodev goes, below the prefix")
install(FILES ${KELO_TOOL_DOCS}/kelodev.bash DESTINATION ${KELO_INSTALL_BASHCOMPLETIONDIR} RENAME kelodev
  COMPONENT Tool)
