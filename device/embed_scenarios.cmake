# Writes OUT, a C++ file holding the scenario files FILES as built-in
# scenarios named after the files (NN-name.zsc -> name; NN orders --list),
# and the recordings RECORDINGS under their file names.

# Appends to |body| the function |fn|, which returns |files| ("|"-separated)
# as {name, text} pairs.
function(embed fn files kind)
  string(APPEND body "const std::vector<BuiltinScenario> &${fn}() {\n")
  string(APPEND body "    static const std::vector<BuiltinScenario> kAll = {\n")
  string(REPLACE "|" ";" files "${files}")
  foreach(f IN LISTS files)
    if(kind STREQUAL "scenario")
      get_filename_component(base ${f} NAME_WE)
      string(REGEX REPLACE "^[0-9]+-" "" name ${base})
    else()
      get_filename_component(name ${f} NAME)
    endif()
    file(READ ${f} text)
    string(APPEND body "        {\"${name}\", R\"zcal${kind}(${text})zcal${kind}\"},\n")
  endforeach()
  string(APPEND body "    };\n    return kAll;\n}\n\n")
  set(body "${body}" PARENT_SCOPE)
endfunction()

set(body "// Generated from device/scenarios/*.zsc by embed_scenarios.cmake; do not edit.\n")
string(APPEND body "#include \"device/catalogue.h\"\n\nnamespace device {\n\n")
embed(BuiltinScenarios "${FILES}" scenario)
embed(BuiltinRecordings "${RECORDINGS}" recording)
string(APPEND body "}  // namespace device\n")
file(WRITE ${OUT} "${body}")
