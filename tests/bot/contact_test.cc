// The contact a failure sentence names is the operator's setting, put in as it is.
#include "handler_fixture.h"

namespace {

using namespace bottest;

class Contact : public HandlerTest {};

TEST_F(Contact, FailureSentencesNameTheConfiguredContact) {
  const struct Case {
    std::string contact;
  } cases[] = {{"@acme_ops"}, {"the 100% owner (%s) at ops@example.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    fresh();
    context.settings.contact = c.contact;
    chat->put("authtok", "not json");
    say("!honk");
    EXPECT_EQ(chatOut(), Lines{"send: There was an retrieving token from KVStore. Contact " +
                               c.contact + " for more information with code <tracker 1>"});
    EXPECT_EQ(logged().size(), 1u);
  }
}

}  // namespace
