-- Test-only server behaviour: closing a user's sessions with a chosen stream
-- error, recording what clients sent, and SASL refusals the stock server
-- never gives.
local st = require "util.stanza";
local base64 = require "util.encodings".base64;

local xmlns_test = "urn:vantro:test";
local xmlns_sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
local xmlns_errors = "urn:vantro:xmpp:stream-error";

local recorded = {}; -- username -> { presence = stanza, publish = stanza }

local function record(kind, event)
	local origin = event.origin;
	if origin.type ~= "c2s" or not origin.username then return; end
	local r = recorded[origin.username] or {};
	recorded[origin.username] = r;
	r[kind] = st.clone(event.stanza);
end

module:hook("pre-presence/bare", function (event)
	if event.to_self then record("presence", event); end
end, 500);

module:hook("pre-iq/bare", function (event)
	if event.stanza:get_child("pubsub", "http://jabber.org/protocol/pubsub") then record("publish", event); end
end, 500);

-- <iq type='get' to=host><recorded xmlns=urn:vantro:test user='name'/></iq>
module:hook("iq-get/host/urn:vantro:test:recorded", function (event)
	local user = event.stanza.tags[1].attr.user;
	local reply = st.reply(event.stanza):tag("recorded", { xmlns = xmlns_test });
	local r = recorded[user] or {};
	if r.presence then reply:add_child(r.presence); end
	if r.publish then reply:add_child(r.publish); end
	event.origin.send(reply);
	return true;
end);

-- <iq type='set' to=host><kick xmlns=urn:vantro:test user='name'
--   condition='system-shutdown' text='' app='update-required'/></iq>
module:hook("iq-set/host/urn:vantro:test:kick", function (event)
	local kick = event.stanza.tags[1];
	local reason = { condition = kick.attr.condition or "undefined-condition" };
	if kick.attr.text and kick.attr.text ~= "" then reason.text = kick.attr.text; end
	if kick.attr.app and kick.attr.app ~= "" then
		reason.extra = st.stanza(kick.attr.app, { xmlns = xmlns_errors });
	end
	local sessions = {};
	local user = prosody.hosts[module.host].sessions[kick.attr.user];
	if user then
		for _, session in pairs(user.sessions) do table.insert(sessions, session); end
	end
	event.origin.send(st.reply(event.stanza));
	for _, session in ipairs(sessions) do session:close(reason); end
	return true;
end);

-- <iq type='get'><pages xmlns=urn:vantro:test count='n'/></iq> to the own
-- account: n results that share the request's id, each <pages n='i'/>.
module:hook("iq-get/self/urn:vantro:test:pages", function (event)
	local count = tonumber(event.stanza.tags[1].attr.count) or 1;
	for i = 1, math.min(count, 10) do
		event.origin.send(st.reply(event.stanza):tag("pages", { xmlns = xmlns_test, n = tostring(i) }));
	end
	return true;
end);

-- Users "disabled" and "counted" are refused before any password check.
module:hook("stanza/urn:ietf:params:xml:ns:xmpp-sasl:auth", function (event)
	local data = base64.decode(event.stanza:get_text() or "") or "";
	local user = data:match("^[^\0]*\0([^\0]*)\0") or data:match("n=([^,]*)");
	local failure;
	if user == "disabled" then
		failure = st.stanza("failure", { xmlns = xmlns_sasl }):tag("account-disabled"):up();
	elseif user == "counted" then
		failure = st.stanza("failure", { xmlns = xmlns_sasl }):tag("not-authorized"):up():tag("text"):text("3"):up();
	end
	if failure then
		event.origin.send(failure);
		return true;
	end
end, 10);
