# Writes the played scripting engine's ZeziruScript unit (cmake -P).
# Inputs: MODEL (agent/zeziru-script/ZeziruScript.pas, the declarations),
# PLAYED_DIR (agent/zeziru-script/played: the host side written by hand),
# OUT_DIR (where the unit and its include files go).
#
# The unit keeps the model's interface section as it is and implements every
# member of every interface as a call into the stand-in's document model by
# the member's name: a property read is a "get" of the property, a write a
# "set", any other routine a "call" with its arguments. The interfaces stay
# declared once, in the model; a member added there is played at once (the
# stand-in answers a member it does not model with a runtime error that
# names it).
cmake_minimum_required(VERSION 3.20)
file(READ "${MODEL}" model)
# CMake lists split at ';' and treat brackets specially: both are kept out of
# the way while the text is walked line by line.
string(REPLACE ";" "<SC>" model "${model}")
string(REPLACE "[" "<LB>" model "${model}")
string(REPLACE "]" "<RB>" model "${model}")
string(FIND "${model}" "\nimplementation\n" impl_at)
if(impl_at LESS 0)
  message(FATAL_ERROR "${MODEL}: no implementation section")
endif()
string(SUBSTRING "${model}" 0 ${impl_at} interface_part)
string(REPLACE "\n" ";" lines "${interface_part}")

# Aliases (IPCB_Track = IPCB_Primitive) name the interface they stand for.
set(interfaces "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  (I[A-Za-z0-9_]+) = (I[A-Za-z0-9_]+)<SC>")
    set(alias_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^  (I[A-Za-z0-9_]+) = interface$")
    list(APPEND interfaces "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(resolve type out)
  set(t "${type}")
  while(DEFINED alias_${t})
    set(t "${alias_${t}}")
  endwhile()
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

# The expression that turns a Pascal value of `type` into a host value.
function(to_host type expr out)
  resolve("${type}" t)
  if(t MATCHES "^(Integer|TCoord|TLayer|Cardinal|Int64|Byte|Word)$")
    set(r "ZInt(${expr})")
  elseif(t STREQUAL "Double")
    set(r "ZFloat(${expr})")
  elseif(t STREQUAL "Boolean")
    set(r "ZBool(${expr})")
  elseif(t STREQUAL "String")
    set(r "ZText(${expr})")
  elseif(t STREQUAL "Variant")
    set(r "ZVar(${expr})")
  elseif(t MATCHES "^(TObjectSet|TCoordRect|TPolySegment|TPoint)$")
    set(r "Z${t}(${expr})")
  elseif(t IN_LIST interfaces)
    set(r "ZObj(IInterface(${expr}))")
  else()
    message(FATAL_ERROR "played model: no host form for type ${type}")
  endif()
  set(${out} "${r}" PARENT_SCOPE)
endfunction()

# The expression that turns the host value `expr` into a Pascal value of `type`.
function(from_host type expr out)
  resolve("${type}" t)
  if(t MATCHES "^(Integer|TCoord|TLayer|Byte|Word)$")
    set(r "AsInt(${expr})")
  elseif(t MATCHES "^(Cardinal|Int64)$")
    set(r "AsInt64(${expr})")
  elseif(t STREQUAL "Double")
    set(r "AsFloat(${expr})")
  elseif(t STREQUAL "Boolean")
    set(r "AsBool(${expr})")
  elseif(t STREQUAL "String")
    set(r "AsText(${expr})")
  elseif(t STREQUAL "Variant")
    set(r "AsVariant(${expr})")
  elseif(t MATCHES "^(TObjectSet|TCoordRect|TPolySegment|TPoint)$")
    set(r "As${t}(${expr})")
  elseif(t IN_LIST interfaces)
    set(r "As_${t}(${expr})")
  else()
    message(FATAL_ERROR "played model: no Pascal form for type ${type}")
  endif()
  set(${out} "${r}" PARENT_SCOPE)
endfunction()

# The host values of a parameter list "A, B : T<SC> C : U" (empty for none).
function(param_values params out)
  set(values "")
  if(params STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "<SC>" ";" groups "${params}")
  foreach(group IN LISTS groups)
    string(STRIP "${group}" group)
    string(REGEX REPLACE "^(const|var) " "" group "${group}")
    if(NOT group MATCHES "^([^:]+):(.+)$")
      message(FATAL_ERROR "played model: cannot read parameters '${params}'")
    endif()
    string(STRIP "${CMAKE_MATCH_2}" type)
    string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      to_host("${type}" "${name}" v)
      list(APPEND values "${v}")
    endforeach()
  endforeach()
  list(JOIN values ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

set(decls "")
set(bodies "")
set(wrappers "")
set(forwards "")
set(by_name "")
set(current "")
set(members "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  (I[A-Za-z0-9_]+) = interface$")
    set(current "${CMAKE_MATCH_1}")
    set(members "")
    continue()
  endif()
  if(current STREQUAL "")
    continue()
  endif()
  if(line STREQUAL "  end<SC>")
    # The interface is read whole: its property readers and writers are known,
    # so each routine is played as a get, a set or a call.
    set(cls "TPlayed_${current}")
    string(APPEND decls "  ${cls} = class(TPlayedObject, ${current})\n  public\n")
    foreach(m IN LISTS members)
      string(REPLACE "<SEP>" ";" m "${m}")
      list(GET m 0 kind)
      list(GET m 1 name)
      list(GET m 2 params)
      list(GET m 3 rtype)
      list(GET m 4 header)
      string(APPEND decls "    ${header}\n")
      string(REGEX REPLACE "^(function|procedure) ${name}" "\\1 ${cls}.${name}" impl_header "${header}")
      param_values("${params}" values)
      if(DEFINED reader_${current}_${name})
        string(TOLOWER "${reader_${current}_${name}}" member)
        set(op zoGet)
      elseif(DEFINED writer_${current}_${name})
        string(TOLOWER "${writer_${current}_${name}}" member)
        set(op zoSet)
      else()
        string(TOLOWER "${name}" member)
        set(op zoCall)
      endif()
      set(invoke "HostInvoke(FHandle, '${member}', ${op}, <LB>${values}<RB>)")
      if(kind STREQUAL "function")
        from_host("${rtype}" "${invoke}" expr)
        string(APPEND bodies "${impl_header}\nbegin\n  Result := ${expr}<SC>\nend<SC>\n\n")
      else()
        string(APPEND bodies "${impl_header}\nbegin\n  ${invoke}<SC>\nend<SC>\n\n")
      endif()
    endforeach()
    string(APPEND decls "  end<SC>\n\n")
    string(APPEND forwards "function As_${current}(const V : TZsValue) : ${current}<SC> forward<SC>\n")
    string(APPEND wrappers
      "function As_${current}(const V : TZsValue) : ${current}<SC>\nbegin\n"
      "  if V.Obj = 0 then Result := nil else Result := TPlayed_${current}(Kept(TPlayed_${current}, V.Obj))<SC>\nend<SC>\n\n")
    string(APPEND by_name
      "  if Family = '${current}' then begin Result := IInterface(${current}(TPlayed_${current}(Kept(TPlayed_${current}, Handle))))<SC> Exit<SC> end<SC>\n")
    set(current "")
    continue()
  endif()
  if(line MATCHES "^    property ([A-Za-z0-9_]+).* read ([A-Za-z0-9_]+)( write ([A-Za-z0-9_]+))?<SC>")
    set(reader_${current}_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_4)
      set(writer_${current}_${CMAKE_MATCH_4} "${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^    (function|procedure) ([A-Za-z0-9_]+)(\\(([^)]*)\\))?( *: *([A-Za-z0-9_]+))?<SC>")
    string(STRIP "${line}" header)
    set(entry "${CMAKE_MATCH_1}<SEP>${CMAKE_MATCH_2}<SEP>${CMAKE_MATCH_4}<SEP>${CMAKE_MATCH_6}<SEP>${header}")
    list(APPEND members "${entry}")
  endif()
endforeach()

file(READ "${PLAYED_DIR}/ZeziruPlayedHost.inc" host_part)
string(REPLACE ";" "<SC>" host_part "${host_part}")
string(REPLACE "[" "<LB>" host_part "${host_part}")
string(REPLACE "]" "<RB>" host_part "${host_part}")

set(unit "${interface_part}
{ The played scripting engine attaches the unit to the stand-in's document
  model before it runs anything of the script. }
procedure PlayedAttach(AHost : Pointer)<SC>

implementation

${host_part}
type
${decls}
${forwards}
${bodies}
${wrappers}
function WrapFamily(const Family : String<SC> Handle : QWord) : IInterface<SC>
begin
${by_name}  Result := IInterface(IPCB_Primitive(TPlayed_IPCB_Primitive.Create(Handle)))<SC>
end<SC>

{\$I ZeziruPlayedGlobals.inc}

{\$I ZeziruScriptCommon.inc}

end.
")
string(REPLACE "<SC>" ";" unit "${unit}")
string(REPLACE "<LB>" "[" unit "${unit}")
string(REPLACE "<RB>" "]" unit "${unit}")
get_filename_component(model_dir "${MODEL}" DIRECTORY)
file(MAKE_DIRECTORY "${OUT_DIR}")
# Written only when it changes, so that the stand-in's compile cache and the
# build's dependants see a new unit only when there is one.
set(target "${OUT_DIR}/ZeziruScript.pas")
set(old "")
if(EXISTS "${target}")
  file(READ "${target}" old)
endif()
if(NOT old STREQUAL unit)
  file(WRITE "${target}" "${unit}")
endif()
foreach(inc "${model_dir}/ZeziruScriptCommon.inc" "${PLAYED_DIR}/ZeziruPlayedGlobals.inc")
  configure_file("${inc}" "${OUT_DIR}" COPYONLY)
endforeach()
