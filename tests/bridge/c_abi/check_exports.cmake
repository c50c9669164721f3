# Fails unless the dynamic symbols the library defines are exactly the twenty-two qv_* entry points.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ ]+)$")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
set(expected
  qv_buffer_free qv_cancel_session_json qv_clear_ingest_runs_json qv_context_create qv_context_free qv_context_shutdown
  qv_destination_drive_json qv_eject_volume_json qv_event_next_json qv_get_destination_status_json
  qv_get_mirror_status_json
  qv_list_destination_candidates_json qv_list_devices_json qv_list_ingest_runs_json
  qv_mediainfo_video_format_json qv_preview_source_json qv_report_data_for_run_json qv_run_receipt_json
  qv_start_device_watch_json qv_start_ingest_json qv_stop_device_watch_json qv_verify_run_destination_json)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ from the twenty-two entry points:\n${found}")
endif()
