-- Test-only server behaviour: closing a user's sessions with a chosen stream
-- error, recording what clients sent, and SASL refusals the stock server
-- never gives.
local st = require "util.stanza";
local base64 = require "util.encodings".base64;
local time_now = require "util.time".now;

local xmlns_test = "urn:vantro:test";
local xmlns_sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
local xmlns_errors = "urn:vantro:xmpp:stream-error";

local recorded = {}; -- username -> { presence = stanza, publish = stanza, answers = { stanza, ... } }

local function record(kind, event)
	local origin = event.origin;
	if origin.type ~= "c2s" or not origin.username then return; end
	local r = recorded[origin.username] or {};
	recorded[origin.username] = r;
	r[kind] = st.clone(event.stanza);
end

module:hook("pre-presence/bare", function (event)
	if event.to_self then record("presence", event); end
	-- Answers to subscription requests, wherever they go.
	local t = event.stanza.attr.type;
	if (t == "subscribed" or t == "unsubscribed") and event.origin.type == "c2s" and event.origin.username then
		local r = recorded[event.origin.username] or {};
		recorded[event.origin.username] = r;
		r.answers = r.answers or {};
		table.insert(r.answers, st.clone(event.stanza));
	end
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
	for _, request in ipairs(r.history or {}) do reply:add_child(request); end
	for _, answer in ipairs(r.answers or {}) do reply:add_child(answer); end
	event.origin.send(reply);
	return true;
end);

-- A client asks the server to forget its history with a peer: every
-- request is kept for "recorded" and answered.
module:hook("iq-set/bare/delete:history:person_msg:query", function (event)
	local origin = event.origin;
	if origin.type == "c2s" and origin.username then
		local r = recorded[origin.username] or {};
		recorded[origin.username] = r;
		r.history = r.history or {};
		table.insert(r.history, st.clone(event.stanza));
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- <iq type='set' to=host><kick xmlns=urn:vantro:test user='name'
--   condition='system-shutdown' text='' app='update-required' refuse='n'/></iq>
-- An empty condition closes the stream without an error; refuse='n' keeps
-- the server away for that user n seconds more: each new stream of the user
-- is closed with system-shutdown as it authenticates.
local refused = {}; -- username -> time until which new streams are closed
module:hook("iq-set/host/urn:vantro:test:kick", function (event)
	local kick = event.stanza.tags[1];
	local reason;
	if kick.attr.condition ~= "" then
		reason = { condition = kick.attr.condition or "undefined-condition" };
		if kick.attr.text and kick.attr.text ~= "" then reason.text = kick.attr.text; end
		if kick.attr.app and kick.attr.app ~= "" then
			reason.extra = st.stanza(kick.attr.app, { xmlns = xmlns_errors });
		end
	end
	local sessions = {};
	local user = prosody.hosts[module.host].sessions[kick.attr.user];
	if user then
		for _, session in pairs(user.sessions) do table.insert(sessions, session); end
	end
	local refuse = tonumber(kick.attr.refuse);
	if refuse and refuse > 0 then refused[kick.attr.user] = time_now() + refuse; end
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
	if user and refused[user] and time_now() < refused[user] then
		event.origin:close({ condition = "system-shutdown" });
		return true;
	end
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

-- Message delivery as the company's servers do it: the stanza inside
-- <deliver xmlns=urn:vantro:test to='user@host/resource' from='...'> goes to
-- that one session (to every session of a bare 'user@host') with the chosen
-- sender ("" for none). Acknowledgements
-- ("client_res") of clients are kept per user and not routed.
local acks = {}; -- username -> { stanza, ... }

module:hook("pre-stanza", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.name ~= "message" or stanza.attr.type ~= "client_res" then return; end
	if origin.type ~= "c2s" or not origin.username then return; end
	local list = acks[origin.username] or {};
	acks[origin.username] = list;
	table.insert(list, st.clone(stanza));
	return true;
end, 500);

-- <iq type='set' to=host><deliver xmlns=urn:vantro:test to=full|bare from=...><message/></deliver></iq>
module:hook("iq-set/host/urn:vantro:test:deliver", function (event)
	local d = event.stanza.tags[1];
	local message = d.tags[1];
	local to = d.attr.to or "";
	local sessions = {};
	if prosody.full_sessions[to] then
		sessions = { prosody.full_sessions[to] };
	elseif prosody.bare_sessions[to] then
		for _, session in pairs(prosody.bare_sessions[to].sessions) do table.insert(sessions, session); end
	end
	if not message or #sessions == 0 then
		event.origin.send(st.error_reply(event.stanza, "cancel", "item-not-found"));
		return true;
	end
	for _, session in ipairs(sessions) do
		local copy = st.clone(message);
		copy.attr.xmlns = nil;
		copy.attr.to = session.full_jid;
		copy.attr.from = (d.attr.from ~= "" and d.attr.from) or nil;
		session.send(copy);
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- <iq type='get' to=host><acks xmlns=urn:vantro:test user='name'/></iq>: the
-- kept acknowledgements of that user, oldest first; the list is emptied.
module:hook("iq-get/host/urn:vantro:test:acks", function (event)
	local user = event.stanza.tags[1].attr.user or "";
	local reply = st.reply(event.stanza):tag("acks", { xmlns = xmlns_test });
	for _, ack in ipairs(acks[user] or {}) do reply:add_child(ack); end
	acks[user] = nil;
	event.origin.send(reply);
	return true;
end);
