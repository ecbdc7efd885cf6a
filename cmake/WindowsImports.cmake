# cmake -DEXE=tallox.exe -DOBJDUMP=x86_64-w64-mingw32-objdump -P WindowsImports.cmake:
# fails when the program imports a DLL that is not part of Windows itself
# (the program file must run alone: no zlib1.dll, libstdc++ or winpthread
# beside it). Run after every link of tallox.exe.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(system advapi32.dll bcrypt.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
           ole32.dll oleaut32.dll shell32.dll user32.dll ws2_32.dll wevtapi.dll comdlg32.dll
           shlwapi.dll uuid.dll ntdll.dll)
set(foreign)
foreach(entry IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system AND NOT lower MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${EXE}: no imports found")
endif()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs that Windows does not have: ${foreign}")
endif()
message(STATUS "${EXE} imports only system DLLs")
