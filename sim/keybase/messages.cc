/*
 * Builds message bodies as JSON and appends finished records to two line files of a state folder.
 * A body from one of the content builders goes to postMessage, which wraps it in an envelope and a
 * notification and writes the whole as one line; appendOutbox writes its record in the same
 * manner. Both take the next number from a counter held in memory and advance that counter only
 * once the append has succeeded, so a failed write leaves the number free for the next try.
 */
#include "sim/keybase/messages.h"

#include <chrono>

#include "sim/keybase/channel.h"

namespace sim {

// Wall-clock time, which can step backwards when the system clock is set; message ids come from a
// counter instead.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Keybase writes a body's mentions and emojis as nulls when it has none.
Json withNoMentions(Json body) {
  body["userMentions"] = nullptr;
  body["teamMentions"] = nullptr;
  body["emojis"] = nullptr;
  return body;
}

}  // namespace

Json textContent(std::string_view body) {
  return Json{{"type", "text"},
              {"text", withNoMentions(Json{{"body", body}, {"payments", nullptr}})}};
}

Json reactionContent(std::uint64_t target, std::string_view reaction) {
  return Json{{"type", "reaction"}, {"reaction", Json{{"m", target}, {"b", reaction}}}};
}

Json deleteContent(std::uint64_t target) {
  // The array is spelled out so that a single id still goes out as a list: target 7 gives
  // "messageIDs":[7].
  return Json{{"type", "delete"}, {"delete", Json{{"messageIDs", Json::array({target})}}}};
}

Json editContent(std::uint64_t target, std::string_view body) {
  return Json{{"type", "edit"},
              {"edit", withNoMentions(Json{{"messageID", target}, {"body", body}})}};
}

Json contentOfType(std::string_view type, std::string_view text, std::uint64_t target) {
  if (type == "text") return textContent(text);
  if (type == "reaction") return reactionContent(target, text);
  if (type == "delete") return deleteContent(target);
  if (type == "edit") return editContent(target, text);
  // The types handled from here on ignore `target`, and "system" ignores `text` as well.
  Json content = Json{{"type", type}};
  if (type == "attachment") {
    Json object = Json{{"filename", text}, {"title", text}, {"mimeType", "image/png"}};
    content["attachment"] = withNoMentions(Json{{"object", std::move(object)},
                                                {"previews", nullptr},
                                                {"metadata", ""},
                                                {"uploaded", true}});
  } else if (type == "headline") {
    content["headline"] = Json{{"headline", text}, {"emojis", nullptr}};
  } else if (type == "metadata") {
    content["metadata"] = Json{{"conversationTitle", text}};
  } else if (type == "system") {
    content["system"] = Json{{"systemType", 0}};
  }
  return content;
}

base::Result<std::uint64_t> postMessage(const Home& home, Conversation& conversation,
                                        const Sender& sender, Json content,
                                        std::int64_t lifetimeMs) {
  std::uint64_t id = conversation.lastId + 1;
  // One clock reading serves sent_at, sent_at_ms, e_time and activeAtMs, so they cannot disagree.
  std::int64_t sentMs = nowMs();
  Json msg = Json::object();
  msg["id"] = id;
  msg["conversation_id"] = conversation.id;
  msg["channel"] = channelJson(conversation.channel);
  msg["sender"] = Json{{"uid", userIdFor(sender.username)},
                       {"username", sender.username},
                       {"device_id", deviceIdFor(sender.username, sender.device)},
                       {"device_name", sender.device}};
  // Integer division drops the milliseconds: 1700000000999 becomes 1700000000.
  msg["sent_at"] = sentMs / 1000;
  msg["sent_at_ms"] = sentMs;
  msg["content"] = std::move(content);
  msg["prev"] = nullptr;
  msg["unread"] = false;
  // Without a positive lifetime both keys are left out, not written as false or 0.
  if (lifetimeMs > 0) {
    msg["is_ephemeral"] = true;
    msg["e_time"] = sentMs + lifetimeMs;
  }
  msg["channel_mention"] = "none";
  std::string token = paginationToken(id);
  Json notification = Json::object();
  notification["type"] = "chat";
  notification["source"] = "remote";
  notification["msg"] = std::move(msg);
  notification["pagination"] =
      Json{{"next", token}, {"previous", token}, {"num", 1}, {"last", false}};
  if (auto appended = appendLine(home.file(files::kMessages), goMarshal(notification)); !appended) {
    return std::unexpected(appended.error());
  }
  // Reached only when the line is in the file: with lastId 4, a failed append leaves 4 and the
  // next message is again number 5.
  conversation.lastId = id;
  conversation.activeAtMs = sentMs;
  return id;
}

base::Result<std::uint64_t> appendOutbox(const Home& home, State& state, const Json& fields) {
  std::uint64_t seq = state.outboxSeq + 1;
  Json entry = Json::object();
  entry["seq"] = seq;
  // Copied after seq, so `fields` must be an object without a "seq" key of its own, which would
  // replace the number given here.
  for (auto it = fields.begin(); it != fields.end(); ++it) entry[it.key()] = it.value();
  if (auto appended = appendLine(home.file(files::kOutbox), dumpCompact(entry)); !appended) {
    return std::unexpected(appended.error());
  }
  state.outboxSeq = seq;
  return seq;
}

}  // namespace sim
