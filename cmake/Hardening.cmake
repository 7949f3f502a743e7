# The hardening Debian builds its packages with (dpkg-buildflags'
# hardening=+all), for every Linux build so that the tests run the code that
# ships: checked libc calls where the size is known, stack protection, and a
# read-only GOT.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUILLOW_SANITIZE)
  # The checked calls need optimisation; a Debug build would only warn.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
