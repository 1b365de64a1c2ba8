// The web engine's library is loaded when the first web view needs it, not with the
// program: the engine and its toolkit bring in well over a hundred shared libraries, whose
// loading would cost every launch a large part of its time, also one that never shows a
// page. The engine functions the web view calls are named below; each call goes through
// a pointer looked up in the loaded library on its first use. A call to another engine
// function needs its name added here (until then the program does not link).
//
// Include after the engine's headers, in the web view's sources only (web_view_engine.h).
#pragma once

#include <functional>
#include <string>

namespace platform::webengine {

// Loads the engine's library, once; false when it cannot be loaded (`failure` says why).
// Waits for a load that loadInBackground() started.
bool load(std::string* failure);
// Loads the library on a thread of its own: opening it and its hundred-odd dependencies
// takes a good part of the engine's start, which the main loop need not wait for. `then`
// runs on the main loop once the library is loaded, or cannot be (load() then answers at
// once). Called on the main thread.
void loadInBackground(std::function<void()> then);
// The function `name` of the loaded library; ends the program when it has none (the
// library is not the version the program was built against).
void* function(const char* name);

}  // namespace platform::webengine

#define TESSIVANE_ENGINE_FUNCTION(name)                                                \
  ([]() noexcept {                                                                     \
    static const auto found =                                                          \
        reinterpret_cast<decltype(&::name)>(::platform::webengine::function(#name));   \
    return found;                                                                      \
  }())

#define gdk_display_get_default_seat TESSIVANE_ENGINE_FUNCTION(gdk_display_get_default_seat)
#define gdk_event_free TESSIVANE_ENGINE_FUNCTION(gdk_event_free)
#define gdk_event_new TESSIVANE_ENGINE_FUNCTION(gdk_event_new)
#define gdk_event_set_device TESSIVANE_ENGINE_FUNCTION(gdk_event_set_device)
#define gdk_seat_get_pointer TESSIVANE_ENGINE_FUNCTION(gdk_seat_get_pointer)
#define gdk_window_get_type TESSIVANE_ENGINE_FUNCTION(gdk_window_get_type)
#define gtk_container_add TESSIVANE_ENGINE_FUNCTION(gtk_container_add)
#define gtk_container_check_resize TESSIVANE_ENGINE_FUNCTION(gtk_container_check_resize)
#define gtk_container_get_type TESSIVANE_ENGINE_FUNCTION(gtk_container_get_type)
#define gtk_init_check TESSIVANE_ENGINE_FUNCTION(gtk_init_check)
#define gtk_offscreen_window_new TESSIVANE_ENGINE_FUNCTION(gtk_offscreen_window_new)
#define gtk_widget_destroy TESSIVANE_ENGINE_FUNCTION(gtk_widget_destroy)
#define gtk_widget_event TESSIVANE_ENGINE_FUNCTION(gtk_widget_event)
#define gtk_widget_get_display TESSIVANE_ENGINE_FUNCTION(gtk_widget_get_display)
#define gtk_widget_get_type TESSIVANE_ENGINE_FUNCTION(gtk_widget_get_type)
#define gtk_widget_get_window TESSIVANE_ENGINE_FUNCTION(gtk_widget_get_window)
#define gtk_widget_show_all TESSIVANE_ENGINE_FUNCTION(gtk_widget_show_all)
#define gtk_window_get_type TESSIVANE_ENGINE_FUNCTION(gtk_window_get_type)
#define gtk_window_set_default_size TESSIVANE_ENGINE_FUNCTION(gtk_window_set_default_size)
#define jsc_value_is_null TESSIVANE_ENGINE_FUNCTION(jsc_value_is_null)
#define jsc_value_is_object TESSIVANE_ENGINE_FUNCTION(jsc_value_is_object)
#define jsc_value_is_string TESSIVANE_ENGINE_FUNCTION(jsc_value_is_string)
#define jsc_value_is_undefined TESSIVANE_ENGINE_FUNCTION(jsc_value_is_undefined)
#define jsc_value_object_get_property TESSIVANE_ENGINE_FUNCTION(jsc_value_object_get_property)
#define jsc_value_to_string TESSIVANE_ENGINE_FUNCTION(jsc_value_to_string)
#define jsc_value_to_string_as_bytes TESSIVANE_ENGINE_FUNCTION(jsc_value_to_string_as_bytes)
#define soup_message_headers_append TESSIVANE_ENGINE_FUNCTION(soup_message_headers_append)
#define soup_message_headers_foreach TESSIVANE_ENGINE_FUNCTION(soup_message_headers_foreach)
#define soup_message_headers_get_content_disposition TESSIVANE_ENGINE_FUNCTION(soup_message_headers_get_content_disposition)
#define webkit_back_forward_list_get_back_item TESSIVANE_ENGINE_FUNCTION(webkit_back_forward_list_get_back_item)
#define webkit_back_forward_list_get_current_item TESSIVANE_ENGINE_FUNCTION(webkit_back_forward_list_get_current_item)
#define webkit_download_cancel TESSIVANE_ENGINE_FUNCTION(webkit_download_cancel)
#define webkit_download_get_request TESSIVANE_ENGINE_FUNCTION(webkit_download_get_request)
#define webkit_javascript_error_quark TESSIVANE_ENGINE_FUNCTION(webkit_javascript_error_quark)
#define webkit_javascript_result_get_js_value TESSIVANE_ENGINE_FUNCTION(webkit_javascript_result_get_js_value)
#define webkit_navigation_action_get_navigation_type TESSIVANE_ENGINE_FUNCTION(webkit_navigation_action_get_navigation_type)
#define webkit_navigation_action_get_request TESSIVANE_ENGINE_FUNCTION(webkit_navigation_action_get_request)
#define webkit_navigation_action_is_redirect TESSIVANE_ENGINE_FUNCTION(webkit_navigation_action_is_redirect)
#define webkit_navigation_action_is_user_gesture TESSIVANE_ENGINE_FUNCTION(webkit_navigation_action_is_user_gesture)
#define webkit_navigation_policy_decision_get_navigation_action TESSIVANE_ENGINE_FUNCTION(webkit_navigation_policy_decision_get_navigation_action)
#define webkit_navigation_policy_decision_get_type TESSIVANE_ENGINE_FUNCTION(webkit_navigation_policy_decision_get_type)
#define webkit_network_error_quark TESSIVANE_ENGINE_FUNCTION(webkit_network_error_quark)
#define webkit_policy_decision_ignore TESSIVANE_ENGINE_FUNCTION(webkit_policy_decision_ignore)
#define webkit_policy_decision_use TESSIVANE_ENGINE_FUNCTION(webkit_policy_decision_use)
#define webkit_policy_error_quark TESSIVANE_ENGINE_FUNCTION(webkit_policy_error_quark)
#define webkit_response_policy_decision_get_request TESSIVANE_ENGINE_FUNCTION(webkit_response_policy_decision_get_request)
#define webkit_response_policy_decision_get_response TESSIVANE_ENGINE_FUNCTION(webkit_response_policy_decision_get_response)
#define webkit_response_policy_decision_get_type TESSIVANE_ENGINE_FUNCTION(webkit_response_policy_decision_get_type)
#define webkit_response_policy_decision_is_main_frame_main_resource TESSIVANE_ENGINE_FUNCTION(webkit_response_policy_decision_is_main_frame_main_resource)
#define webkit_response_policy_decision_is_mime_type_supported TESSIVANE_ENGINE_FUNCTION(webkit_response_policy_decision_is_mime_type_supported)
#define webkit_script_dialog_close TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_close)
#define webkit_script_dialog_confirm_set_confirmed TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_confirm_set_confirmed)
#define webkit_script_dialog_get_dialog_type TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_get_dialog_type)
#define webkit_script_dialog_get_message TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_get_message)
#define webkit_script_dialog_prompt_get_default_text TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_prompt_get_default_text)
#define webkit_script_dialog_prompt_set_text TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_prompt_set_text)
#define webkit_script_dialog_ref TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_ref)
#define webkit_script_dialog_unref TESSIVANE_ENGINE_FUNCTION(webkit_script_dialog_unref)
#define webkit_settings_get_user_agent TESSIVANE_ENGINE_FUNCTION(webkit_settings_get_user_agent)
#define webkit_settings_set_hardware_acceleration_policy TESSIVANE_ENGINE_FUNCTION(webkit_settings_set_hardware_acceleration_policy)
#define webkit_settings_set_javascript_can_open_windows_automatically TESSIVANE_ENGINE_FUNCTION(webkit_settings_set_javascript_can_open_windows_automatically)
#define webkit_uri_request_get_http_headers TESSIVANE_ENGINE_FUNCTION(webkit_uri_request_get_http_headers)
#define webkit_uri_request_get_http_method TESSIVANE_ENGINE_FUNCTION(webkit_uri_request_get_http_method)
#define webkit_uri_request_get_uri TESSIVANE_ENGINE_FUNCTION(webkit_uri_request_get_uri)
#define webkit_uri_request_new TESSIVANE_ENGINE_FUNCTION(webkit_uri_request_new)
#define webkit_uri_response_get_http_headers TESSIVANE_ENGINE_FUNCTION(webkit_uri_response_get_http_headers)
#define webkit_user_content_manager_add_script TESSIVANE_ENGINE_FUNCTION(webkit_user_content_manager_add_script)
#define webkit_user_content_manager_register_script_message_handler TESSIVANE_ENGINE_FUNCTION(webkit_user_content_manager_register_script_message_handler)
#define webkit_user_content_manager_register_script_message_handler_in_world TESSIVANE_ENGINE_FUNCTION(webkit_user_content_manager_register_script_message_handler_in_world)
#define webkit_user_script_new TESSIVANE_ENGINE_FUNCTION(webkit_user_script_new)
#define webkit_user_script_new_for_world TESSIVANE_ENGINE_FUNCTION(webkit_user_script_new_for_world)
#define webkit_user_script_unref TESSIVANE_ENGINE_FUNCTION(webkit_user_script_unref)
#define webkit_user_message_get_name TESSIVANE_ENGINE_FUNCTION(webkit_user_message_get_name)
#define webkit_user_message_get_parameters TESSIVANE_ENGINE_FUNCTION(webkit_user_message_get_parameters)
#define webkit_web_context_new_ephemeral TESSIVANE_ENGINE_FUNCTION(webkit_web_context_new_ephemeral)
#define webkit_web_context_set_web_extensions_directory TESSIVANE_ENGINE_FUNCTION(webkit_web_context_set_web_extensions_directory)
#define webkit_web_view_can_go_back TESSIVANE_ENGINE_FUNCTION(webkit_web_view_can_go_back)
#define webkit_web_view_can_go_forward TESSIVANE_ENGINE_FUNCTION(webkit_web_view_can_go_forward)
#define webkit_web_view_evaluate_javascript TESSIVANE_ENGINE_FUNCTION(webkit_web_view_evaluate_javascript)
#define webkit_web_view_evaluate_javascript_finish TESSIVANE_ENGINE_FUNCTION(webkit_web_view_evaluate_javascript_finish)
#define webkit_web_view_get_back_forward_list TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_back_forward_list)
#define webkit_web_view_get_is_web_process_responsive TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_is_web_process_responsive)
#define webkit_web_view_get_settings TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_settings)
#define webkit_web_view_get_title TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_title)
#define webkit_web_view_get_type TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_type)
#define webkit_web_view_get_uri TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_uri)
#define webkit_web_view_get_user_content_manager TESSIVANE_ENGINE_FUNCTION(webkit_web_view_get_user_content_manager)
#define webkit_web_view_go_back TESSIVANE_ENGINE_FUNCTION(webkit_web_view_go_back)
#define webkit_web_view_go_forward TESSIVANE_ENGINE_FUNCTION(webkit_web_view_go_forward)
#define webkit_web_view_is_loading TESSIVANE_ENGINE_FUNCTION(webkit_web_view_is_loading)
#define webkit_web_view_load_html TESSIVANE_ENGINE_FUNCTION(webkit_web_view_load_html)
#define webkit_web_view_load_request TESSIVANE_ENGINE_FUNCTION(webkit_web_view_load_request)
#define webkit_web_view_load_uri TESSIVANE_ENGINE_FUNCTION(webkit_web_view_load_uri)
#define webkit_web_view_new_with_context TESSIVANE_ENGINE_FUNCTION(webkit_web_view_new_with_context)
#define webkit_web_view_reload TESSIVANE_ENGINE_FUNCTION(webkit_web_view_reload)
#define webkit_web_view_stop_loading TESSIVANE_ENGINE_FUNCTION(webkit_web_view_stop_loading)
#define webkit_web_view_terminate_web_process TESSIVANE_ENGINE_FUNCTION(webkit_web_view_terminate_web_process)
