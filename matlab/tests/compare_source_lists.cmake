# cmake -DLISTED=<list> -DEXPECTED=<list> -P compare_source_lists.cmake
# Fails, naming the differences, unless both lists hold the same files.
list(SORT LISTED)
list(SORT EXPECTED)
set(missing ${EXPECTED})
list(REMOVE_ITEM missing ${LISTED})
set(extra ${LISTED})
list(REMOVE_ITEM extra ${EXPECTED})
list(LENGTH LISTED listed_count)
list(LENGTH EXPECTED expected_count)
if(missing OR extra OR NOT listed_count EQUAL expected_count)
  message(FATAL_ERROR "matlab/module_sources.txt does not match the model library's sources.\n"
    "  missing from the list: ${missing}\n"
    "  listed but not in the model: ${extra}\n"
    "  counts: listed ${listed_count}, expected ${expected_count}")
endif()
message(STATUS "matlab/module_sources.txt names the ${listed_count} sources of the module")
