# Authenticode signing of the Windows package's programs, and the detached
# signature of the release's SHA256SUMS, for make_packages.cmake. Asked for
# with two environment variables:
#   FX_SIGN_PKCS12         a PKCS#12 file: the code-signing certificate, its
#                          key and (best) the certificates up to the root
#   FX_SIGN_PASSWORD_FILE  a file that holds its password (first line, ended
#                          by LF or by nothing; a CR LF end is refused, since
#                          the CR would be taken for part of the password)
#   FX_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server
# The password is only ever read by openssl and osslsigncode from that file:
# it is on no command line, in no environment and in no output. The signing
# time is the build time, so that two signed builds with the same key give
# the same bytes (a time stamp from a server does not: it holds the server's
# time).

# fx_signing_requested(<out>): TRUE when both variables are set, FALSE when
# neither is; one without the other is an error.
function(fx_signing_requested out)
  set(key "$ENV{FX_SIGN_PKCS12}")
  set(pass "$ENV{FX_SIGN_PASSWORD_FILE}")
  if(key STREQUAL "" AND pass STREQUAL "")
    set(${out} FALSE PARENT_SCOPE)
  elseif(key STREQUAL "" OR pass STREQUAL "")
    message(FATAL_ERROR "signing: set both FX_SIGN_PKCS12 and FX_SIGN_PASSWORD_FILE, or neither")
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(fx_sign_tool out name)
  find_program(tool ${name} NO_CACHE)
  if(NOT tool)
    message(FATAL_ERROR "signing: ${name} not found (Debian: ${name})")
  endif()
  set(${out} ${tool} PARENT_SCOPE)
endfunction()

# fx_check_signing_key(<scratch folder>): refuses, with the reason, a key
# that cannot be read, a wrong password, an expired certificate and one that
# is not for code signing, before anything is signed.
function(fx_check_signing_key scratch)
  set(key "$ENV{FX_SIGN_PKCS12}")
  set(pass "$ENV{FX_SIGN_PASSWORD_FILE}")
  fx_sign_tool(openssl openssl)
  foreach(file "${key}" "${pass}")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "signing: no such file: ${file}")
    endif()
  endforeach()
  # Only the bytes' kind is looked at, never the password itself.
  file(READ "${pass}" pass_hex HEX)
  if(pass_hex MATCHES "^(..)*0d0a")
    message(FATAL_ERROR "signing: the password file ${pass} ends its line in CR LF, and the CR "
                        "would count as part of the password: save it with a plain LF")
  endif()
  # The MAC check proves the password without writing the key anywhere.
  execute_process(COMMAND "${openssl}" pkcs12 -in "${key}" -passin "file:${pass}" -noout
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REGEX REPLACE "\n.*" "" err "${err}")
    message(FATAL_ERROR "signing: cannot open ${key} with the password in ${pass}: a wrong "
                        "password, an unreadable file or not a PKCS#12 file (openssl: ${err})")
  endif()
  file(MAKE_DIRECTORY ${scratch})
  set(cert ${scratch}/signing-certificate.pem)
  execute_process(COMMAND "${openssl}" pkcs12 -in "${key}" -passin "file:${pass}" -nokeys -clcerts
                          -out "${cert}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${cert})
    message(FATAL_ERROR "signing: ${key} holds no certificate for its key")
  endif()
  execute_process(COMMAND "${openssl}" x509 -in "${cert}" -noout -subject -enddate
                  OUTPUT_VARIABLE about RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX MATCH "subject=([^\n]*)" _ "${about}")
  set(subject "${CMAKE_MATCH_1}")
  string(REGEX MATCH "notAfter=([^\n]*)" _ "${about}")
  set(end "${CMAKE_MATCH_1}")
  execute_process(COMMAND "${openssl}" x509 -in "${cert}" -noout -checkend 0
                  RESULT_VARIABLE expired OUTPUT_QUIET ERROR_QUIET)
  # The code-signing use by its identifier, 1.3.6.1.5.5.7.3.3, in the
  # certificate's extended key usage (2.5.29.37), not by a name that other
  # uses share ("Microsoft Individual Code Signing").
  execute_process(COMMAND "${openssl}" x509 -in "${cert}" -outform DER -out "${cert}.der"
                  RESULT_VARIABLE der_rc OUTPUT_QUIET ERROR_QUIET)
  set(code_signing FALSE)
  if(der_rc EQUAL 0)
    file(READ "${cert}.der" der HEX)
    # (Matched on whole bytes: two hexadecimal digits at a time.)
    string(REGEX MATCH "^(..)*0603551d25" before "${der}")
    if(before)
      string(LENGTH "${before}" at)
      # The extension's value follows; 200 bytes hold any list of uses a
      # signing certificate has.
      string(SUBSTRING "${der}" ${at} 400 eku_value)
      string(REGEX MATCH "^(..)*06082b06010505070303" found "${eku_value}")
      if(found)
        set(code_signing TRUE)
      endif()
    endif()
  endif()
  file(REMOVE "${cert}" "${cert}.der")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "signing: the certificate in ${key} cannot be read")
  endif()
  if(NOT expired EQUAL 0)
    message(FATAL_ERROR "signing: the certificate of ${subject} expired on ${end}")
  endif()
  if(NOT code_signing)
    message(FATAL_ERROR "signing: the certificate of ${subject} is not for code signing "
                        "(its extended key usage has no Code Signing)")
  endif()
  message(STATUS "signing with the certificate of ${subject}")
endfunction()

# fx_sign_file(<file> <epoch> <error>): signs the file in place with SHA-256,
# signed at the time <epoch>; <error> is empty, or says why it failed.
function(fx_sign_file file epoch error)
  fx_sign_tool(osslsigncode osslsigncode)
  set(timestamp)
  if(NOT "$ENV{FX_SIGN_TIMESTAMP_URL}" STREQUAL "")
    set(timestamp -ts "$ENV{FX_SIGN_TIMESTAMP_URL}")
  endif()
  file(REMOVE ${file}.signed)
  execute_process(COMMAND "${osslsigncode}" sign -pkcs12 "$ENV{FX_SIGN_PKCS12}"
                          -readpass "$ENV{FX_SIGN_PASSWORD_FILE}" -h sha256 -time ${epoch}
                          ${timestamp} -in "${file}" -out "${file}.signed"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${file}.signed)
    file(REMOVE ${file}.signed)
    set(${error} "signing: osslsigncode could not sign ${file}: ${err}" PARENT_SCOPE)
    return()
  endif()
  file(RENAME ${file}.signed ${file})
  set(${error} "" PARENT_SCOPE)
  message(STATUS "signed ${file}")
endfunction()

# fx_sign_detached(<file> <scratch folder> <error>): writes <file>.p7s, a
# detached CMS (PKCS#7) signature of the file's bytes by the signing
# certificate, DER, with SHA-256 and the certificates up to the root that the
# PKCS#12 file holds. It carries no signed attributes, and so no signing
# time: RSA signs the same digest the same way, and two signed builds give
# the same bytes. <error> is empty, or says why it failed. Only the
# certificates are written out; the key is read from the PKCS#12 file.
function(fx_sign_detached file scratch error)
  fx_sign_tool(openssl openssl)
  file(MAKE_DIRECTORY ${scratch})
  set(signer ${scratch}/signer.pem)
  set(chain ${scratch}/chain.pem)
  foreach(part "-clcerts;${signer}" "-cacerts;${chain}")
    list(GET part 0 which)
    list(GET part 1 out)
    execute_process(COMMAND "${openssl}" pkcs12 -in "$ENV{FX_SIGN_PKCS12}"
                            -passin "file:$ENV{FX_SIGN_PASSWORD_FILE}" -nokeys ${which} -out ${out}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  endforeach()
  set(certfile)
  if(EXISTS ${chain})
    file(SIZE ${chain} chain_size)
    if(chain_size GREATER 0)
      set(certfile -certfile ${chain})
    endif()
  endif()
  file(REMOVE ${file}.p7s)
  execute_process(COMMAND "${openssl}" cms -sign -binary -noattr -md sha256 -in ${file}
                          -signer ${signer} -inkey "$ENV{FX_SIGN_PKCS12}"
                          -passin "file:$ENV{FX_SIGN_PASSWORD_FILE}" ${certfile} -outform DER
                          -out ${file}.p7s
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(REMOVE ${signer} ${chain})
  if(NOT rc EQUAL 0 OR NOT EXISTS ${file}.p7s)
    file(REMOVE ${file}.p7s)
    set(${error} "signing: openssl could not sign ${file}: ${err}" PARENT_SCOPE)
    return()
  endif()
  set(${error} "" PARENT_SCOPE)
  message(STATUS "signed ${file} (${file}.p7s)")
endfunction()
