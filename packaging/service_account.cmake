# The account the systemd unit runs the bot as; also read by the install tests, which may be
# configured before the packaging rules.
set(CORVANE_SERVICE_USER corvane CACHE STRING
    "Account the systemd unit runs the bot as; its keybase must be signed in as the bot")
set(CORVANE_SERVICE_HOME /var/lib/corvane CACHE STRING
    "Home of that account, where keybase keeps its sign-in")
