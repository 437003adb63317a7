# Which C++ standard library this toolchain compiles against, for the dependencies that come
# built: Debian's libfmt and libgtest are compiled against libstdc++ and cannot be linked into
# a libc++ program, so under libc++ tally takes fmt header-only (and its tests build GoogleTest
# from its sources, tests/googletest.cmake).
#
# TALLY_LIBCXX is detected once per build tree from the compiler and its flags (for example
# CMAKE_CXX_FLAGS=-stdlib=libc++). Set it on the command line (-DTALLY_LIBCXX=ON or OFF) for a
# toolchain the detection gets wrong; a value given there is kept.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
  #include <cstddef>
  #ifndef _LIBCPP_VERSION
  #error "not libc++"
  #endif
  int main() { return 0; }
]=] TALLY_LIBCXX)

# The fmt target tally's public interface names: the compiled library where it was built for
# this standard library, else the header-only form.
if(TALLY_LIBCXX)
  set(TALLY_FMT_TARGET fmt::fmt-header-only)
else()
  set(TALLY_FMT_TARGET fmt::fmt)
endif()
