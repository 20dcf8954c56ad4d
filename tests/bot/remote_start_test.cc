#include "handler_fixture.h"
