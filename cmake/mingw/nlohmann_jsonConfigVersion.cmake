# The version of Debian's package, which is what the headers above are.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
