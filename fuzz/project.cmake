# Included at the root project() by the "fuzz" preset (CMAKE_PROJECT_Velmora_INCLUDE): once the
# root has defined the module libraries, fuzz.cmake adds the fuzz targets to it, so the fuzz
# build needs no switch in the root list. The preset builds only those targets (velmora_fuzz).
enable_testing()
# A deferred call reads its variables when it runs; the path is fixed now.
cmake_language(EVAL CODE
  "cmake_language(DEFER CALL include [[${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake]])")
