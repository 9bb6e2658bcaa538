# Turns the export table of a C interface into its public header, a linker version
# script that exports exactly the table's names, and a .def file with the ordinals.
#
# Table format: one function per line, fields separated by "|":
#     ordinal | name | result type | arguments
# e.g.
#     3 | Halvero_registerServer | bool | HalveroCore* core, int expiresSec
# Blank lines and lines starting with "#" are ignored. Ordinals and names must be unique;
# a row holds no ";" and no square brackets (CMake list syntax).
#
# halvero_generate_exports(
#     TABLE <file>                 the table
#     LIBRARY <name>               library name for the .def ("halverocore")
#     HEADER <file>                generated header
#     VERSION_SCRIPT <file>        generated linker version script
#     DEF <file>                   generated .def
#     [MACRO <name>]               export macro used in the header (default <LIBRARY>_API, upper case)
#     [PROLOGUE <file>]            text pasted into the header before the declarations
#                                  (includes and the types the arguments use)
#     [TARGET <target>]            shared library: link it with the version script
#     [NAMES_VARIABLE <var>])      receives the list of exported names, in ordinal order
#
# The header declares every function extern "C" with default visibility (the build
# hides everything else); the version script makes the library export those names and
# nothing more. Files are rewritten only when their content changes.
function(halvero_generate_exports)
  cmake_parse_arguments(X "" "TABLE;LIBRARY;HEADER;VERSION_SCRIPT;DEF;MACRO;PROLOGUE;TARGET;NAMES_VARIABLE" "" ${ARGN})
  foreach(required TABLE LIBRARY HEADER VERSION_SCRIPT DEF)
    if(NOT X_${required})
      message(FATAL_ERROR "halvero_generate_exports: ${required} is required")
    endif()
  endforeach()
  if(NOT X_MACRO)
    string(TOUPPER "${X_LIBRARY}_API" X_MACRO)
  endif()
  # Configure again when the table changes (not in script mode, which has no project).
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${X_TABLE}")
  endif()

  # Rows are collected keyed by ordinal so that the outputs come out in ordinal order
  # whatever the table's order.
  file(STRINGS "${X_TABLE}" lines)
  set(ordinals "")
  set(names "")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]*\\|[ \t]*([A-Za-z_][A-Za-z_0-9]*)[ \t]*\\|[ \t]*([^|]*[^| \t])[ \t]*\\|[ \t]*([^|]*)$")
      message(FATAL_ERROR "${X_TABLE}:${line_number}: expected 'ordinal | name | result | arguments'")
    endif()
    set(ordinal "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(result "${CMAKE_MATCH_3}")
    string(STRIP "${CMAKE_MATCH_4}" arguments)
    if(arguments STREQUAL "")
      set(arguments "void")
    endif()
    if(ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${X_TABLE}:${line_number}: ordinal ${ordinal} used twice")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${X_TABLE}:${line_number}: ${name} listed twice")
    endif()
    list(APPEND ordinals "${ordinal}")
    list(APPEND names "${name}")
    set(row_name_${ordinal} "${name}")
    set(row_result_${ordinal} "${result}")
    set(row_arguments_${ordinal} "${arguments}")
  endforeach()
  if(NOT ordinals)
    message(FATAL_ERROR "${X_TABLE}: no functions")
  endif()
  list(SORT ordinals COMPARE NATURAL)

  get_filename_component(guard "${X_HEADER}" NAME)
  string(TOUPPER "${X_LIBRARY}_${guard}" guard)
  string(MAKE_C_IDENTIFIER "${guard}" guard)
  set(prologue "")
  if(X_PROLOGUE)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${X_PROLOGUE}")
    endif()
    file(READ "${X_PROLOGUE}" prologue)
  endif()

  get_filename_component(table_name "${X_TABLE}" NAME)
  set(header "/* Generated from ${table_name} by HalveroExports.cmake; do not edit. */\n")
  string(APPEND header "#ifndef ${guard}\n#define ${guard}\n\n")
  string(APPEND header "${prologue}\n")
  string(APPEND header "#define ${X_MACRO} __attribute__((visibility(\"default\")))\n\n")
  string(APPEND header "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n")
  set(script "/* Generated from ${table_name}; exports exactly these names. */\n{\n  global:\n")
  set(def "; Generated from ${table_name}\nLIBRARY ${X_LIBRARY}\nEXPORTS\n")
  set(sorted_names "")
  foreach(ordinal IN LISTS ordinals)
    set(name "${row_name_${ordinal}}")
    list(APPEND sorted_names "${name}")
    string(APPEND header "/* ${ordinal} */ ${X_MACRO} ${row_result_${ordinal}} ${name}(${row_arguments_${ordinal}});\n")
    string(APPEND script "    ${name};\n")
    string(APPEND def "    ${name} @${ordinal}\n")
  endforeach()
  string(APPEND header "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n")
  string(APPEND script "  local:\n    *;\n};\n")

  file(CONFIGURE OUTPUT "${X_HEADER}" CONTENT "${header}" @ONLY)
  file(CONFIGURE OUTPUT "${X_VERSION_SCRIPT}" CONTENT "${script}" @ONLY)
  file(CONFIGURE OUTPUT "${X_DEF}" CONTENT "${def}" @ONLY)

  if(X_TARGET)
    target_link_options(${X_TARGET} PRIVATE "LINKER:--version-script=${X_VERSION_SCRIPT}")
    set_property(TARGET ${X_TARGET} APPEND PROPERTY LINK_DEPENDS "${X_VERSION_SCRIPT}")
  endif()
  if(X_NAMES_VARIABLE)
    set(${X_NAMES_VARIABLE} "${sorted_names}" PARENT_SCOPE)
  endif()
endfunction()
