# Compiles the published schema texts in schemas/ into the library as byte arrays.
# The order is the order in which the parser compiles them: a schema that imports a namespace without a
# location comes after the schema of that namespace.
set(LIBDCP_SCHEMA_FILES
  xml.xsd
  xmldsig-core-schema.xsd
  xenc-schema.xsd
  AM-429-9-2007.xsd
  PROTO-ASDCP-AM-20040311.xsd
  PKL-429-8-2007.xsd
  PROTO-ASDCP-PKL-20040311.xsd
  CPL-429-7-2006.xsd
  Main-Stereo-Picture-CPL-429-10-2008.xsd
  TT-429-12-2008.xsd
  Dolby-AD-2012.xsd
  PROTO-ASDCP-CPL-20040511.xsd
  Main-Stereo-Picture-CPL.xsd
  PROTO-ASDCP-CC-CPL-20070926.xsd
  ETM-430-3-2008.xsd
  KDM-430-1-2006.xsd
  KDM.xsd)

set(LIBDCP_SCHEMA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/schemas)
set(LIBDCP_SCHEMA_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedSchemaData.cpp)
set(LIBDCP_SCHEMA_PATHS "")
foreach(schema ${LIBDCP_SCHEMA_FILES})
  list(APPEND LIBDCP_SCHEMA_PATHS ${LIBDCP_SCHEMA_DIR}/${schema})
endforeach()
string(REPLACE ";" "," LIBDCP_SCHEMA_ARG "${LIBDCP_SCHEMA_FILES}")

add_custom_command(
  OUTPUT ${LIBDCP_SCHEMA_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DSCHEMA_DIR=${LIBDCP_SCHEMA_DIR} -DSCHEMA_FILES=${LIBDCP_SCHEMA_ARG}
          -DOUTPUT=${LIBDCP_SCHEMA_SOURCE} -P ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSchemas.cmake
  DEPENDS ${LIBDCP_SCHEMA_PATHS} ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSchemas.cmake
  COMMENT "Embedding the DCP schemas"
  VERBATIM)
target_sources(libdcp PRIVATE ${LIBDCP_SCHEMA_SOURCE})
