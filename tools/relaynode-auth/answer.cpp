/*
 * Turns a verdict into the HTTP status, the sealed JSON body and the log text of a reply. Refusals
 * and grants both go out as 200 and differ in errcode, while an unavailable store gives 503 with
 * an empty, unsealed body.
 */
#include "answer.hpp"

#include <array>

#include "sealed.hpp"

namespace authsvc {
namespace {

std::string successJson(const Terms& a) {
  std::string json = R"({"errcode":0)";
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> members{
      {{"maxconn", &a.maxconn}, {"speedUp", &a.speedUp}, {"speedDown", &a.speedDown}}};
  for (const auto& [name, value] : members) {
    // Absent terms are left out. Values go in unquoted, so each must already be a JSON literal:
    // maxconn 5 alone gives {"errcode":0,"maxconn":5}.
    if (!*value) continue;
    json.append(",\"").append(name).append("\":").append(**value);
  }
  json.push_back('}');
  return json;
}

Reply refusal(std::string_view msg, std::string outcome, std::string_view key) {
  return {200, seal(R"({"errcode":1,"msg":")" + std::string(msg) + "\"}", key), std::move(outcome)};
}

}  // namespace

Reply answerQuery(const Verdict& verdict, std::string_view key) {
  switch (verdict.kind) {
    case Verdict::Kind::unknownUser:
      // The message is the same as for a wrong password, so it does not reveal which ids exist;
      // only the logged outcome differs.
      return refusal("invalid userid or password", "refused: unknown user", key);
    case Verdict::Kind::wrongPassword:
      return refusal("invalid userid or password", "refused: wrong password", key);
    case Verdict::Kind::quotaUsedUp:
      return refusal("traffic quota used up", "refused: quota used up", key);
    case Verdict::Kind::unavailable:
      // No answer the node could read: it refuses the login and asks again next time.
      return {503, "", "unavailable: account database away and no earlier data for this user"};
    case Verdict::Kind::granted:
      break;
  }
  const Terms& a = verdict.terms;
  if (a.mode == AnswerMode::deny) return refusal("account disabled", "refused: deny", key);
  const std::string json = successJson(a);
  return {200, seal(json, key), "ok " + json};
}

}  // namespace authsvc
