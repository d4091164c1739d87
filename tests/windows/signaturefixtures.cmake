# Makes the fixtures of tst_winapi_crypto afresh (run by ctest as windows.signature_fixtures, on the build
# machine): two RSA key pairs and a repository folder signed with the first by tools/make-repository, and
# an EC key pair, all with openssl. Needs python3 and openssl.
#   cmake -DSOURCE_DIR=<checkout> -DOUT=<folder> -P signaturefixtures.cmake
if(NOT SOURCE_DIR OR NOT OUT)
    message(FATAL_ERROR "signaturefixtures.cmake needs SOURCE_DIR and OUT")
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/repo/win7_x64_pro/System32")
file(WRITE "${OUT}/repo/win7_x64_pro/System32/a.dll" "restored bytes")

function(fw_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}: ${result} ${error}")
    endif()
endfunction()

set(tool "${SOURCE_DIR}/tools/make-repository")
fw_run(python3 "${tool}" --make-key "${OUT}/key")
fw_run(python3 "${tool}" --make-key "${OUT}/other")
fw_run(python3 "${tool}" --key "${OUT}/key/manifest-private.pem" "${OUT}/repo")
fw_run(openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${OUT}/ec.pem")
fw_run(openssl pkey -in "${OUT}/ec.pem" -pubout -out "${OUT}/ec.pub")
message(STATUS "signature fixtures in ${OUT}")
