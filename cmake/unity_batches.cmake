# Batched compiling: each target's C++ sources are compiled a few at a time, each batch as
# one file that includes its sources, so the headers they share (the toolkit, the test
# framework, the standard library) are read and their templates made once per batch
# instead of once per source. It cuts the compiling of the whole tree by more than half.
#
# CMake's own unity builds include the sources by absolute path, which makes every batch
# differ between two clones of the same code and defeats the compiler cache. The batches
# here include their sources by a path relative to the batch file, which is the same in
# every clone whose build folder sits at the same place inside it.
#
# A source is compiled on its own when it has compile definitions of its own, when it is
# generated, or when it is marked TESSIVANE_ALONE (set_source_files_properties(<source>
# PROPERTIES TESSIVANE_ALONE ON)), as one whose macros must not reach other sources is. Sources of one batch share one translation unit: names
# in their unnamed namespaces must differ, which the build shows at once when they do not.

# tessivane_unity_batches(<target>): replaces the target's C++ sources by batches.
function(tessivane_unity_batches target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batchable "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "\\$<")
      continue()
    endif()
    if(IS_ABSOLUTE "${source}")
      set(path "${source}")
    else()
      set(path "${source_dir}/${source}")
    endif()
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE generated)
    if(generated)
      continue()
    endif()
    get_source_file_property(definitions "${path}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} TESSIVANE_ALONE)
    if(definitions OR alone)
      continue()
    endif()
    list(APPEND batchable "${path}")
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batchable)

  set(batch_dir "${binary_dir}/${target}_batches")
  file(MAKE_DIRECTORY "${batch_dir}")
  set(index 0)
  set(in_batch 0)
  set(text "")
  set(batches "")
  foreach(path IN LISTS batchable)
    file(RELATIVE_PATH relative "${batch_dir}" "${path}")
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
    if(in_batch EQUAL TESSIVANE_BATCH_SIZE)
      _tessivane_write_batch("${batch_dir}/batch_${index}.cpp" "${text}")
      list(APPEND batches "${batch_dir}/batch_${index}.cpp")
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(text "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    _tessivane_write_batch("${batch_dir}/batch_${index}.cpp" "${text}")
    list(APPEND batches "${batch_dir}/batch_${index}.cpp")
  endif()
  target_sources(${target} PRIVATE ${batches})
  # A type defined in a batch's source is defined in an included file, where the compiler
  # takes a field of an unnamed namespace's type for a mistake of a header.
  set_property(SOURCE ${batches} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
    -Wno-subobject-linkage)
endfunction()

# Writes a batch file only when its text changes, so that configuring again rebuilds nothing.
function(_tessivane_write_batch file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

# tessivane_unity_batches_everywhere(): batches every target of the project, once all
# folders are read.
function(tessivane_unity_batches_everywhere)
  set(folders "${CMAKE_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      tessivane_unity_batches(${target})
    endforeach()
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
