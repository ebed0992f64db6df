-- The OA read receipts: every "jabber:iq:norvik:oamsg" IQ a user sends
-- (without "to") is answered with a result and recorded for that user.
local st = require "util.stanza";

local xmlns_test = "urn:vantro:test";

local recorded = {}; -- username -> { stanza, ... }

module:hook("iq/self/jabber:iq:norvik:oamsg:query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "set" and stanza.attr.type ~= "get" then return; end
	if origin.type == "c2s" and origin.username then
		local list = recorded[origin.username] or {};
		recorded[origin.username] = list;
		table.insert(list, st.clone(stanza));
	end
	origin.send(st.reply(stanza));
	return true;
end);

-- <iq type='get' to=host><oamsg xmlns=urn:vantro:test user='name'
--   clear='1'/></iq>: the receipts recorded for the user, in order; with
-- clear='1' the record starts again empty.
module:hook("iq-get/host/urn:vantro:test:oamsg", function (event)
	local request = event.stanza.tags[1];
	local user = request.attr.user;
	local reply = st.reply(event.stanza):tag("oamsg", { xmlns = xmlns_test });
	for _, stanza in ipairs(recorded[user] or {}) do reply:add_child(stanza); end
	if request.attr.clear == "1" then recorded[user] = nil; end
	event.origin.send(reply);
	return true;
end);
