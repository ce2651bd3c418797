# cmake -DLISTED=<list> -DEXPECTED=<list> -P compare_source_lists.cmake
# Fails, naming the differences, unless both lists hold the same files. LIST_NAME names
# the list file in messages (matlab/module_sources.txt unless given).
if(NOT LIST_NAME)
  set(LIST_NAME matlab/module_sources.txt)
endif()
list(SORT LISTED)
list(SORT EXPECTED)
set(missing ${EXPECTED})
list(REMOVE_ITEM missing ${LISTED})
set(extra ${LISTED})
list(REMOVE_ITEM extra ${EXPECTED})
list(LENGTH LISTED listed_count)
list(LENGTH EXPECTED expected_count)
if(missing OR extra OR NOT listed_count EQUAL expected_count)
  message(FATAL_ERROR "${LIST_NAME} does not match the sources of the libraries it stands for.\n"
    "  missing from the list: ${missing}\n"
    "  listed but not in the libraries: ${extra}\n"
    "  counts: listed ${listed_count}, expected ${expected_count}")
endif()
message(STATUS "${LIST_NAME} names the ${listed_count} sources of the module")
