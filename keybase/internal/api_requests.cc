/*
 * Builds each request as an ordered JSON tree and turns it into text in one last step. A builder
 * gathers its own keys into an options object, call wraps that with the method name, and text
 * writes the result. No state is kept between calls. The id is no part of the tree: numbered
 * splices it into the finished text, and so depends on that text being a compact object.
 */
#include "keybase/internal/api_requests.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace keybase::requests {

namespace {

// Keys stay in the order written, as in the program's own documentation.
using Json = nlohmann::ordered_json;

Json call(std::string_view method, Json options) {
  // Braces holding only pairs that begin with a string become an object, so even the single
  // "options" pair gives {"options":{...}}, not an array.
  return Json{{"method", method}, {"params", Json{{"options", std::move(options)}}}};
}

// Text that is not valid UTF-8 (a line cut inside a character, say) goes out with U+FFFD in
// place of the bad bytes, as the program's own JSON reader would read it, instead of failing.
std::string text(const Json& request) {
  return base::jsonText(request);
}

void putIfSet(Json& object, const char* key, std::string_view value) {
  if (!value.empty()) object[key] = value;
}

}  // namespace

std::string numbered(std::int64_t id, std::string_view request) {
  // Every request is one compact object: the id goes in after its opening brace.
  std::string out = "{\"id\":" + std::to_string(id);
  // The comma is needed only when keys follow. With id 7, {"method":"get"} becomes
  // {"id":7,"method":"get"}, while {} (size 2) becomes {"id":7}. An empty request makes substr
  // below throw std::out_of_range.
  if (request.size() > 2) out += ',';
  out.append(request.substr(1));
  return out;
}

std::string send(std::string_view convID, std::string_view body) {
  return text(call("send", Json{{"conversation_id", convID}, {"message", {{"body", body}}}}));
}

std::string sendToChannel(const ChatChannel& channel, std::string_view body) {
  // Starts as an object, not null, so a channel with nothing set still goes out as {}.
  Json target = Json::object();
  putIfSet(target, "name", channel.Name);
  // Written only when true: a request for a channel that is not public has no such key.
  if (channel.Public) target["public"] = true;
  putIfSet(target, "members_type", channel.MembersType);
  putIfSet(target, "topic_type", channel.TopicType);
  putIfSet(target, "topic_name", channel.TopicName);
  return text(call("send", Json{{"channel", std::move(target)}, {"message", {{"body", body}}}}));
}

std::string reaction(std::string_view convID, std::uint64_t messageID, std::string_view reaction) {
  return text(call("reaction", Json{{"conversation_id", convID},
                                    {"message_id", messageID},
                                    {"message", {{"body", reaction}}}}));
}

std::string deleteMessage(std::string_view convID, std::uint64_t messageID) {
  return text(call("delete", Json{{"conversation_id", convID}, {"message_id", messageID}}));
}

std::string advertiseCommands(std::string_view alias,
                              const std::vector<CommandAdvertisement>& adverts) {
  // An explicit array, so that no adverts go out as [] and not as null; the same holds for
  // commands below.
  Json list = Json::array();
  for (const auto& advert : adverts) {
    Json commands = Json::array();
    for (const auto& command : advert.Commands) {
      Json entry{
          {"name", command.Name}, {"description", command.Description}, {"usage", command.Usage}};
      // Without extended text the key is absent; with it, all three parts are written, even empty
      // ones.
      if (command.Extended) {
        entry["extended_description"] = Json{{"title", command.Extended->Title},
                                             {"desktop_body", command.Extended->DesktopBody},
                                             {"mobile_body", command.Extended->MobileBody}};
      }
      commands.push_back(std::move(entry));
    }
    Json item{{"type", advert.Type}, {"commands", std::move(commands)}};
    putIfSet(item, "team_name", advert.TeamName);
    putIfSet(item, "conv_id", advert.ConvID);
    list.push_back(std::move(item));
  }
  return text(
      call("advertisecommands", Json{{"alias", alias}, {"advertisements", std::move(list)}}));
}

namespace {

Json kvAddress(std::string_view team, std::string_view nameSpace, std::string_view entryKey) {
  return Json{{"team", team}, {"namespace", nameSpace}, {"entryKey", entryKey}};
}

}  // namespace

std::string kvGet(std::string_view team, std::string_view nameSpace, std::string_view entryKey) {
  return text(call("get", kvAddress(team, nameSpace, entryKey)));
}

std::string kvPut(std::string_view team, std::string_view nameSpace, std::string_view entryKey,
                  std::string_view entryValue, std::int64_t revision) {
  Json options = kvAddress(team, nameSpace, entryKey);
  // Set directly, not through putIfSet, so an empty value is still sent as "".
  options["entryValue"] = entryValue;
  if (revision != 0) options["revision"] = revision;
  return text(call("put", std::move(options)));
}

std::string kvDelete(std::string_view team, std::string_view nameSpace, std::string_view entryKey,
                     std::int64_t revision) {
  Json options = kvAddress(team, nameSpace, entryKey);
  // Any revision but 0 is sent as given, negative ones included.
  if (revision != 0) options["revision"] = revision;
  return text(call("del", std::move(options)));
}

}  // namespace keybase::requests
