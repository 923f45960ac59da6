# Plug-in packages of the build, signed with a development key of this build
# tree.
#
# The development key pair is made once per build tree with openssl
# (4096 bits, in <build>/plugin_keys/, private to the tree and never part of
# the sources). Its public key blob goes to the program as the development
# key; the release key blob is the cache setting QOR_RELEASE_SIGNATURE_KEY_HEX
# (hexadecimal key blob; empty: no built-in release key, the system setting
# "signature_keys\release" supplies one).

include(QorOpenssl)
set(QOR_PLUGIN_KEYS_DIR ${PROJECT_BINARY_DIR}/plugin_keys)
set(QOR_DEVELOPMENT_PLUGIN_KEY ${QOR_PLUGIN_KEYS_DIR}/development.pem)
set(QOR_RELEASE_SIGNATURE_KEY_HEX "" CACHE STRING
  "The release public key of plug-in packages as a hexadecimal key blob")

if(NOT EXISTS ${QOR_DEVELOPMENT_PLUGIN_KEY})
  file(MAKE_DIRECTORY ${QOR_PLUGIN_KEYS_DIR})
  file(CHMOD ${QOR_PLUGIN_KEYS_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${QOR_OPENSSL} genrsa -out ${QOR_DEVELOPMENT_PLUGIN_KEY}.new 4096
    RESULT_VARIABLE made ERROR_QUIET)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the development plug-in key")
  endif()
  file(RENAME ${QOR_DEVELOPMENT_PLUGIN_KEY}.new ${QOR_DEVELOPMENT_PLUGIN_KEY})
endif()
execute_process(COMMAND ${QOR_OPENSSL} rsa -in ${QOR_DEVELOPMENT_PLUGIN_KEY} -pubout
  -out ${QOR_PLUGIN_KEYS_DIR}/development.pub.pem RESULT_VARIABLE exported ERROR_QUIET)
execute_process(COMMAND ${QOR_OPENSSL} rsa -in ${QOR_DEVELOPMENT_PLUGIN_KEY} -noout -modulus
  OUTPUT_VARIABLE modulus RESULT_VARIABLE read OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REGEX REPLACE "^Modulus=" "" modulus "${modulus}")
string(LENGTH "${modulus}" modulus_digits)
if(NOT exported EQUAL 0 OR NOT read EQUAL 0 OR NOT modulus_digits EQUAL 1024)
  message(FATAL_ERROR "the development plug-in key is not a 4096-bit RSA key: ${QOR_DEVELOPMENT_PLUGIN_KEY}")
endif()
string(TOLOWER "${modulus}" modulus)
# Key blob: 16-bit length 512 and the modulus, 16-bit length 3 and 65537
# (openssl genrsa's exponent).
set(QOR_DEVELOPMENT_SIGNATURE_KEY_HEX "0200${modulus}0003010001")

# qor_add_plugin_package(<target> NAME <name> VERSION <version> PLATFORM <platform>
#                        CHANNELS <c1,c2,...> [AUTO_START] FILES <file>...)
#
# Packs the files (each under its base name; the first one is the plug-in
# library, named by "lib") into <full name>_<platform>.plugin in the current
# binary folder, the full name being NAME_VERSION with every "." as "_", the
# pack's folder the full name. Signed with the development key. The package
# path is in the target property PLUGIN_PACKAGE.
function(qor_add_plugin_package target)
  cmake_parse_arguments(P "AUTO_START" "NAME;VERSION;PLATFORM;CHANNELS" "FILES" ${ARGN})
  foreach(required NAME VERSION PLATFORM CHANNELS FILES)
    if(NOT P_${required})
      message(FATAL_ERROR "qor_add_plugin_package(${target}): ${required} missing")
    endif()
  endforeach()
  string(REPLACE "." "_" full_name "${P_NAME}_${P_VERSION}")
  set(package ${CMAKE_CURRENT_BINARY_DIR}/${full_name}_${P_PLATFORM}.plugin)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.pack)
  list(GET P_FILES 0 library)
  set(header name=${P_NAME} version=${P_VERSION} platform=${P_PLATFORM} channels=${P_CHANNELS}
    signature_key=development "lib=$<PATH:GET_FILENAME,${library}>")
  if(P_AUTO_START)
    list(APPEND header auto_start=true)
  endif()
  add_custom_command(OUTPUT ${package}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND $<TARGET_FILE:qortesna-plugin-pack> prepare ${work} ${full_name} ${header} -- ${P_FILES}
    COMMAND ${QOR_OPENSSL} dgst -sha512 -binary -out ${work}/digest.bin ${work}/signed.txt
    COMMAND ${QOR_OPENSSL} pkeyutl -sign -inkey ${QOR_DEVELOPMENT_PLUGIN_KEY} -in ${work}/digest.bin
      -out ${work}/signature.bin
    COMMAND ${QOR_OPENSSL} base64 -A -in ${work}/signature.bin -out ${work}/signature.b64
    COMMAND $<TARGET_FILE:qortesna-plugin-pack> finish ${work} ${work}/signature.b64 ${package}
    DEPENDS qortesna-plugin-pack ${P_FILES} ${QOR_DEVELOPMENT_PLUGIN_KEY}
    COMMENT "Packing plug-in ${full_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${package})
  set_target_properties(${target} PROPERTIES PLUGIN_PACKAGE ${package})
endfunction()
