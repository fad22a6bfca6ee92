# The plugin's ports, the one list of them: one mse_lv2_port() row each, in
# index order (a port's index is its place here, and hosts keep indices in
# saved sessions: add new ports at the end). Each row holds the C++
# enumerator, the symbol, the LV2 classes and the port's further properties
# in Turtle. From the rows, MSE_LV2_PORT_BLOCK is the Turtle port list of
# msenhancer.ttl (after @VAR@ substitution, so a property may come from a
# variable set elsewhere), and <build>/lv2-generated/lv2_ports.h holds
# `enum Port` with the same indices, ending in kPortCount.
set(MSE_LV2_PORT_BLOCK "")
set(MSE_LV2_PORT_ENUM "")
function(mse_lv2_port enumerator symbol classes properties)
  list(LENGTH MSE_LV2_PORT_ENUM index)
  string(STRIP "${properties}" properties)
  string(REPLACE "\n  " "\n        " properties "${properties}")
  if(index GREATER 0)
    string(APPEND MSE_LV2_PORT_BLOCK " , ")
  endif()
  string(APPEND MSE_LV2_PORT_BLOCK "[\n        a ${classes} ;\n        lv2:index ${index} ;\n"
         "        lv2:symbol \"${symbol}\" ;\n        ${properties}\n    ]")
  list(APPEND MSE_LV2_PORT_ENUM ${enumerator})
  set(MSE_LV2_PORT_BLOCK "${MSE_LV2_PORT_BLOCK}" PARENT_SCOPE)
  set(MSE_LV2_PORT_ENUM "${MSE_LV2_PORT_ENUM}" PARENT_SCOPE)
endfunction()

mse_lv2_port(kInLeft in_l "lv2:AudioPort , lv2:InputPort" [[
  lv2:name "Left in" ;
  pg:group <@MSE_LV2_URI@#in> ;
  lv2:designation pg:left
]])
mse_lv2_port(kInRight in_r "lv2:AudioPort , lv2:InputPort" [[
  lv2:name "Right in" ;
  pg:group <@MSE_LV2_URI@#in> ;
  lv2:designation pg:right
]])
mse_lv2_port(kOutLeft out_l "lv2:AudioPort , lv2:OutputPort" [[
  lv2:name "Left out" ;
  pg:group <@MSE_LV2_URI@#out> ;
  lv2:designation pg:left
]])
mse_lv2_port(kOutRight out_r "lv2:AudioPort , lv2:OutputPort" [[
  lv2:name "Right out" ;
  pg:group <@MSE_LV2_URI@#out> ;
  lv2:designation pg:right
]])
mse_lv2_port(kEnabled enabled "lv2:ControlPort , lv2:InputPort" [[
  lv2:name "Enabled" ;
  rdfs:comment "0 bypasses the effect under a fade, 1 runs it; hosts' bypass buttons drive this port." ;
  lv2:designation lv2:enabled ;
  lv2:portProperty lv2:integer , lv2:enumeration ;
  lv2:default 1 ;
  lv2:minimum 0 ;
  lv2:maximum 1 ;
  lv2:scalePoint [ rdfs:label "Off" ; rdf:value 0 ] ,
                 [ rdfs:label "On" ; rdf:value 1 ]
]])
mse_lv2_port(kPreset preset "lv2:ControlPort , lv2:InputPort" [[
  lv2:name "Preset" ;
  rdfs:comment "A change restarts the filters, under a short fade to silence and back." ;
  lv2:portProperty lv2:integer , lv2:enumeration , pprop:expensive ;
  lv2:default @MSE_PRESET_DEFAULT@ ;
  lv2:minimum 0 ;
  lv2:maximum @MSE_PRESET_LAST@ ;
  lv2:scalePoint @MSE_LV2_PRESET_SCALE_POINTS@
]])
mse_lv2_port(kStrength strength "lv2:ControlPort , lv2:InputPort" [[
  lv2:name "Strength (0: preset's own)" ;
  rdfs:comment "Side gain between the preset's two limits: 1 to 100 holds under every preset, 0 keeps each preset's own. A change is made under a short fade to silence and back." ;
  lv2:portProperty lv2:integer ;
  units:unit units:pc ;
  lv2:default 0 ;
  lv2:minimum 0 ;
  lv2:maximum 100
]])
mse_lv2_port(kFadeTime fade_time "lv2:ControlPort , lv2:InputPort" [[
  lv2:name "Fade time (0: 200 ms)" ;
  rdfs:comment "Length of a whole bypass fade, down and up again; the switch falls at its midpoint. 0 is the default 200 ms, so that a host that starts every control at 0 switches without a click." ;
  lv2:portProperty lv2:integer ;
  units:unit units:ms ;
  lv2:default 200 ;
  lv2:minimum 0 ;
  lv2:maximum 5000
]])
mse_lv2_port(kAppliedStrength applied_strength "lv2:ControlPort , lv2:OutputPort" [[
  lv2:name "Strength in force" ;
  rdfs:comment "A read-out, not a setting: the strength the effect uses, the strength port's or with strength 0 the preset's own." ;
  lv2:portProperty lv2:integer , pprop:notOnGUI , pprop:notAutomatic ;
  units:unit units:pc ;
  lv2:default 72 ;
  lv2:minimum 1 ;
  lv2:maximum 100
]])
mse_lv2_port(kInputGain input_gain "lv2:ControlPort , lv2:InputPort" [[
  lv2:name "Input gain" ;
  rdfs:comment "Gain on the input before the effect, which raises the level (centred sound by 2.5 to 9 dB, wide sound by more): lower this until loud passages stay below full scale. A change is made under a short fade to silence and back." ;
  units:unit units:db ;
  lv2:default 0 ;
  lv2:minimum -30 ;
  lv2:maximum 6
]])

string(CONFIGURE "${MSE_LV2_PORT_BLOCK}" MSE_LV2_PORT_BLOCK @ONLY)

set(MSE_LV2_GENERATED_DIR ${PROJECT_BINARY_DIR}/lv2-generated)
list(JOIN MSE_LV2_PORT_ENUM ",\n  " enumerators)
file(CONFIGURE OUTPUT ${MSE_LV2_GENERATED_DIR}/lv2_ports.h CONTENT [[
// Written by CMake from plugins/lv2/ports.cmake: the ports' indices, the
// same as lv2:index in msenhancer.ttl.
#ifndef MSE_LV2_PORTS_H
#define MSE_LV2_PORTS_H

#include <cstdint>

enum Port : uint32_t {
  @enumerators@,
  kPortCount
};

#endif
]] @ONLY)
