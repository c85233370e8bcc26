# The publisher's tool: its layer links the signing library, which no other program links.
target_link_libraries(tolvarine_publish_objects PUBLIC tolvarine_signing)
target_link_libraries(tolvarine_publish PUBLIC tolvarine_signing)
add_executable(tolvarine-publish src/publish/publish_main.cpp)
if(WIN32)
  target_link_options(tolvarine-publish PRIVATE -municode)
endif()
target_link_libraries(tolvarine-publish PRIVATE tolvarine_publish)
install(TARGETS tolvarine-publish RUNTIME DESTINATION bin)
