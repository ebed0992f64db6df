-- The company server's chat behaviour for tests. On the user host: the chat
-- types addressed to a bare JID reach that user's sessions; for a user with
-- no session they are kept (prosody's offline store) with the server's
-- local time in the attribute "timestamp" and handed over at the user's
-- next login; every message of a chat type with an id gets a "server_res"
-- (the server took it); a recall or file cancellation sent to oneself is
-- acknowledged, forwarded to the JID in its child "to" and answered. Served
-- as a component ("group.localhost"): group messages are acknowledged and
-- copied to every member. Test IQs (urn:vantro:test, to the user host)
-- withhold receipts, choose cancel answers and set members.
local st = require "util.stanza";
local jid_split = require "util.jid".split;
local jid_bare = require "util.jid".bare;
local user_exists = require "core.usermanager".user_exists;

local xmlns_test = "urn:vantro:test";

-- Shared by the user host and the component.
local state = module:shared("/*/vantro_chat/state");
state.withheld = state.withheld or {};   -- username -> true
state.cancel = state.cancel or {};       -- username -> status text, or "silent"
state.members = state.members or {};     -- group bare JID -> { bare JID, ... }

local delivered = {
	chat = true, groupchat = true, filetrans = true, filetrans_result = true, image = true,
	microtalk = true, vcard = true, update_nick = true, system_group_msg = true,
	cancel_chat = true, cancel_chat_re = true, cancel_file = true, cancel_file_re = true,
	server_res = true,
};
local acknowledged = {
	chat = true, groupchat = true, filetrans = true, filetrans_result = true, image = true,
	microtalk = true, vcard = true, cancel_chat = true, cancel_file = true,
};

-- Every session of a local bare JID gets the stanza; a user without one
-- gets it at the next login, stamped with the time the server took it
-- (local time, as the company's server writes it).
local function keep(stanza, bare, origin)
	local node, host = jid_split(bare);
	if not node or host ~= module.host or not user_exists(node, host) then return; end
	local kept = st.clone(stanza);
	kept.attr.to = bare;
	kept.attr.timestamp = os.date("%Y-%m-%d %H:%M:%S");
	module:fire_event("message/offline/handle", { username = node, origin = origin, stanza = kept });
end

local function deliver(stanza, bare, origin)
	local user = prosody.bare_sessions[bare];
	if not user then return keep(stanza, bare, origin); end
	-- A session closing (its stream ended, not yet gone) takes nothing:
	-- kept as for a user without one.
	local taken = false;
	for _, session in pairs(user.sessions) do
		if session.send(stanza) ~= false then taken = true; end
	end
	if not taken then keep(stanza, bare, origin); end
end

local function send_to(stanza, to, origin)
	local node, host = jid_split(to);
	if host == module.host and prosody.hosts[host].type ~= "component" then
		deliver(stanza, jid_bare(to), origin);
	else
		module:send(stanza);
	end
end

local function receipt(origin, stanza, from)
	if not stanza.attr.id or not acknowledged[stanza.attr.type] then return; end
	if origin.username and state.withheld[origin.username] then return; end
	local to = origin.full_jid or stanza.attr.from;
	module:send(st.message({ from = from, to = to, type = "server_res", id = stanza.attr.id }));
end

local function child_text(stanza, name)
	local c = stanza:get_child(name);
	return c and c:get_text() or "";
end

-- A recall or cancellation sent to oneself.
local function handle_cancel(origin, stanza)
	local t = stanza.attr.type;
	receipt(origin, stanza, module.host);
	local to = child_text(stanza, "to");
	if to ~= "" then
		local copy = st.clone(stanza);
		copy.attr.from = origin.full_jid;
		copy.attr.to = to;
		send_to(copy, to, origin);
	end
	local answer = state.cancel[origin.username] or "0";
	if answer == "silent" then return true; end
	local re = st.message({ from = module.host, to = origin.full_jid, type = t .. "_re",
		id = (stanza.attr.id or "") .. "-re" });
	if t == "cancel_chat" then
		re:text_tag("msgid", child_text(stanza, "msgid")):text_tag("status", answer);
	else
		re:text_tag("status", answer):text_tag("fileid", child_text(stanza, "fileid"))
			:text_tag("filename", child_text(stanza, "filename")):text_tag("filesize", child_text(stanza, "filesize"));
	end
	re:text_tag("name", child_text(stanza, "name")):text_tag("toname", child_text(stanza, "toname"));
	origin.send(re);
	return true;
end

if module:get_host_type() == "component" then
	-- Group messages: receipt from the group, then one copy per member.
	module:hook("message/bare", function (event)
		local origin, stanza = event.origin, event.stanza;
		local t = stanza.attr.type;
		if not delivered[t] then return; end
		local group = jid_bare(stanza.attr.to);
		local author = jid_bare(stanza.attr.from);
		if origin.type == "c2s" then receipt(origin, stanza, group); end
		for _, member in ipairs(state.members[group] or {}) do
			if member ~= author then
				local copy = st.clone(stanza);
				copy.attr.from = group;
				copy.attr.to = member;
				if t == "chat" then copy.attr.type = "groupchat"; end
				copy:maptags(function (c) if c.name == "user" then return nil; end return c; end);
				copy:text_tag("user", author);
				module:send(copy);
			end
		end
		return true;
	end, 100);
	return;
end

-- From a client of this host: receipts and cancellations.
module:hook("pre-message/bare", function (event)
	local origin, stanza = event.origin, event.stanza;
	local t = stanza.attr.type;
	if origin.type ~= "c2s" then return; end
	-- The time a kept message was taken is the server's to say.
	stanza.attr.timestamp = nil;
	if not delivered[t] then return; end
	-- prosody drops "to" from a stanza to the sender's own bare JID
	local to = event.to_self and jid_bare(origin.full_jid) or jid_bare(stanza.attr.to);
	local _, host = jid_split(to);
	if host ~= module.host then return; end -- a component serves it
	if (t == "cancel_chat" or t == "cancel_file") and to == jid_bare(origin.full_jid) then
		return handle_cancel(origin, stanza);
	end
	receipt(origin, stanza, module.host);
end, 100);

module:hook("pre-message/full", function (event)
	if event.origin.type == "c2s" then event.stanza.attr.timestamp = nil; end
end, 100);

-- Whatever prosody does with unknown types: the chat types reach the user.
module:hook("message/bare", function (event)
	local stanza = event.stanza;
	if not delivered[stanza.attr.type] then return; end
	local to = stanza.attr.to or (event.to_self and event.origin.full_jid);
	if not to then return; end
	deliver(stanza, jid_bare(to), event.origin);
	return true;
end, 100);

-- <iq type='set' to=host><chat xmlns=urn:vantro:test user='name' receipts='off|on'
--   cancel='0|2|silent|'/></iq>
module:hook("iq-set/host/urn:vantro:test:chat", function (event)
	local c = event.stanza.tags[1];
	local user = c.attr.user or "";
	if c.attr.receipts then state.withheld[user] = (c.attr.receipts == "off") or nil; end
	if c.attr.cancel then state.cancel[user] = (c.attr.cancel ~= "" and c.attr.cancel) or nil; end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- <iq type='set' to=host><members xmlns=urn:vantro:test group='g@group.localhost'>
--   <member>bob@localhost</member>...</members></iq>
module:hook("iq-set/host/urn:vantro:test:members", function (event)
	local c = event.stanza.tags[1];
	local list = {};
	for m in c:childtags("member") do table.insert(list, m:get_text()); end
	state.members[c.attr.group or ""] = list;
	event.origin.send(st.reply(event.stanza));
	return true;
end);
