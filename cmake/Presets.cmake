# The presets' labels and numbers for the LV2 plugin's Turtle, read from
# their table in host/presets.h (a row a line, its label first):
#   MSE_PRESET_DEFAULT, MSE_PRESET_LAST  the default preset's number and
#                                        the last one's
#   MSE_LV2_PRESET_SCALE_POINTS          the preset port's lv2:scalePoint
#                                        values, "<number>: <label>" each
#   MSE_LV2_PRESETS                      presets.ttl's pset:Preset entries,
#                                        labelled as the scale points are
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/host/presets.h)
file(READ ${PROJECT_SOURCE_DIR}/host/presets.h mse_presets_h)
string(REGEX MATCH "kPresets\\[\\] = {(.*)\n};" mse_preset_table "${mse_presets_h}")
string(REGEX MATCHALL "\n *{\"[^\"]+\"," mse_preset_rows "${CMAKE_MATCH_1}")
string(REGEX MATCH "kDefaultPreset = ([0-9]+);" mse_preset_default "${mse_presets_h}")
set(MSE_PRESET_DEFAULT ${CMAKE_MATCH_1})
list(LENGTH mse_preset_rows mse_preset_count)
if(mse_preset_count EQUAL 0 OR MSE_PRESET_DEFAULT STREQUAL ""
   OR NOT MSE_PRESET_DEFAULT LESS mse_preset_count)
  message(FATAL_ERROR "host/presets.h: ${mse_preset_count} rows read from kPresets, "
                      "default \"${MSE_PRESET_DEFAULT}\"")
endif()
math(EXPR MSE_PRESET_LAST "${mse_preset_count} - 1")

set(MSE_LV2_PRESET_SCALE_POINTS "")
set(MSE_LV2_PRESETS "")
set(number 0)
foreach(row IN LISTS mse_preset_rows)
  string(REGEX MATCH "\"([^\"]+)\"" row "${row}")
  set(label "${number}: ${CMAKE_MATCH_1}")
  if(number GREATER 0)
    string(APPEND MSE_LV2_PRESET_SCALE_POINTS " ,\n                       ")
    string(APPEND MSE_LV2_PRESETS "\n\n")
  endif()
  string(APPEND MSE_LV2_PRESET_SCALE_POINTS "[ rdfs:label \"${label}\" ; rdf:value ${number} ]")
  string(APPEND MSE_LV2_PRESETS
    "<@MSE_LV2_URI@#preset-${number}>\n"
    "    a pset:Preset ;\n"
    "    lv2:appliesTo <@MSE_LV2_URI@> ;\n"
    "    rdfs:label \"${label}\" ;\n"
    "    lv2:port [ lv2:symbol \"preset\" ; pset:value ${number}.0 ] ,\n"
    "             [ lv2:symbol \"strength\" ; pset:value 0.0 ] .")
  math(EXPR number "${number} + 1")
endforeach()
