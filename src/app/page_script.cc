/*
 * Builds the script that each page gets by text substitution into a compiled-in template, and
 * hands out the compiled-in event script as it is. MakeBridgeScript supplies this build's encode
 * payload, OS name and channel fetch command plus the caller's invoke key, and FillBridgeScript
 * copies the template and replaces each placeholder in turn.
 */
#include "app/page_script.h"

#include "base/json.h"
#include "embedded/page_scripts.h"

namespace halvora::app {
namespace {

// Searching resumes just past the inserted value, so a value that contains the placeholder is not
// expanded again: replacing "X" with "XX" in "aXb" gives "aXXb" and stops.
void ReplaceAll(std::string& text, std::string_view placeholder,
                std::string_view value) {
  for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + value.size())) {
    text.replace(pos, placeholder.size(), value);
  }
}

// The JSON string literal, quotes included, is also a valid JavaScript string literal, which is
// why the values can be spliced into the script text.
std::string JsonString(std::string_view s) { return ToJsonText(Json(s)); }

}  // namespace

std::string FillBridgeScript(std::string_view script_template,
                             const BridgeScriptValues& values) {
  std::string out(script_template);
  // Each later replacement scans the whole output again, the payload inserted here included.
  ReplaceAll(out, "__HALVORA_ENCODE_PAYLOAD__", values.encode_payload);
  ReplaceAll(out, "__HALVORA_OS_NAME__", JsonString(values.os_name));
  ReplaceAll(out, "__HALVORA_CHANNEL_FETCH_COMMAND__",
             JsonString(values.channel_fetch_command));
  ReplaceAll(out, "__HALVORA_INVOKE_KEY__", JsonString(values.invoke_key));
  return out;
}

// The event script has no placeholders and is returned without copying.
std::string_view EventScript() { return page::kEventScript; }

std::string MakeBridgeScript(std::string_view invoke_key) {
  return FillBridgeScript(page::kBridgeTemplate,
                          {.encode_payload = page::kEncodePayload,
                           .os_name = kOsName,
                           .channel_fetch_command = kChannelFetchCommand,
                           .invoke_key = invoke_key});
}

}  // namespace halvora::app
