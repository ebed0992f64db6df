-- Administration ("jabber:iq:access", the organization namespaces below):
-- answered for the account "opsroot" only; anyone else gets an error
-- (auth, forbidden). The state lives in memory for the server's life.
local st = require "util.stanza";
local usermanager = require "core.usermanager";

local xmlns_access = "jabber:iq:access";
local xmlns_test = "urn:vantro:test";
local xmlns_stanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
local administrator = "opsroot";

local handled = {
	["organization:access:addnotice"] = true, ["organization:access:delnotice"] = true,
	["organization:access:notice"] = true, ["organization:changepwd"] = true,
	["organization:unlock:user"] = true, ["organization:lock:userlist"] = true,
	["organization:group:status"] = true, ["organization:group:set"] = true,
	["organization:access:get_oa_auth"] = true, ["organization:access:set_oa_auth"] = true,
};

-- notices: id -> { range, file_num, file_size }; locked: members in order
-- (attributes as seeded); fail: ns -> requests still to refuse; log: one
-- "ns|child=text|..." per request (never a password).
local state;
local function clear()
	state = { notices = {}, locked = {}, fail = {}, log = {},
		group = { status = "", range = "", members = "", sup_member = "" },
		oa = { type = "1", address = "", omit_type = false } };
end
clear();

local function child(tag, name)
	if not tag then return nil; end
	for _, c in ipairs(tag.tags) do
		if c.name == name then return c; end
	end
end
local function text(tag, name)
	local c = child(tag, name);
	return c and c:get_text() or "";
end
local function sorted_keys(t)
	local keys = {};
	for k in pairs(t) do table.insert(keys, k); end
	table.sort(keys);
	return keys;
end

-- An error that still names its operation, as the client reads it.
local function error_reply(stanza, ns, kind, condition)
	local reply = st.reply(stanza);
	reply.attr.type = "error";
	reply:tag("query", { xmlns = xmlns_access }):tag("organization", { xmlns = ns }):up():up();
	reply:tag("error", { type = kind }):tag(condition, { xmlns = xmlns_stanzas });
	return reply;
end

module:hook("iq/self/"..xmlns_access..":query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or not origin.username then return; end
	local kind = stanza.attr.type;
	if kind ~= "get" and kind ~= "set" then return; end
	local org = child(stanza.tags[1], "organization");
	local ns = org and org.attr.xmlns;
	if not handled[ns] then return; end
	if origin.username ~= administrator then
		origin.send(error_reply(stanza, ns, "auth", "forbidden"));
		return true;
	end
	local entry = { ns };
	if ns ~= "organization:changepwd" then
		for _, c in ipairs(org.tags) do table.insert(entry, c.name.."="..c:get_text()); end
	end
	table.insert(state.log, table.concat(entry, "|"));
	if (state.fail[ns] or 0) > 0 then
		state.fail[ns] = state.fail[ns] - 1;
		origin.send(error_reply(stanza, ns, "cancel", "not-allowed"));
		return true;
	end
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns_access }):tag("organization", { xmlns = ns });
	if ns == "organization:access:addnotice" then
		state.notices[text(org, "memberid")] = { range = text(org, "range"),
			file_num = text(org, "file_num"), file_size = text(org, "file_size") };
	elseif ns == "organization:access:delnotice" then
		state.notices[text(org, "memberid")] = nil;
	elseif ns == "organization:access:notice" then
		for _, id in ipairs(sorted_keys(state.notices)) do
			local n = state.notices[id];
			reply:tag("member", { id = id, range = n.range, file_num = n.file_num, file_size = n.file_size }):up();
		end
	elseif ns == "organization:changepwd" then
		if not usermanager.test_password(origin.username, origin.host, text(org, "old_pass")) then
			origin.send(error_reply(stanza, ns, "auth", "not-authorized"));
			return true;
		end
		usermanager.set_password(origin.username, text(org, "new_pass"), origin.host, origin.resource);
	elseif ns == "organization:unlock:user" then
		local who = text(org, "memberid");
		local kept = {};
		for _, m in ipairs(state.locked) do
			local node = (m.jid or ""):match("^([^@]*)@") or m.jid;
			if who ~= "all" and node ~= who then table.insert(kept, m); end
		end
		state.locked = kept;
	elseif ns == "organization:lock:userlist" then
		for _, m in ipairs(state.locked) do reply:tag("member", m):up(); end
	elseif ns == "organization:group:status" then
		for _, name in ipairs({ "status", "range", "members", "sup_member" }) do
			reply:tag(name):text(state.group[name]):up();
		end
	elseif ns == "organization:group:set" then
		for _, name in ipairs({ "status", "range", "members", "sup_member" }) do
			state.group[name] = text(org, name);
		end
	elseif ns == "organization:access:get_oa_auth" then
		if not state.oa.omit_type then reply:tag("type"):text(state.oa.type):up(); end
		reply:tag("address"):text(state.oa.address):up();
	elseif ns == "organization:access:set_oa_auth" then
		state.oa.type = text(org, "type");
		state.oa.address = text(org, "address");
		if not state.oa.omit_type then reply:tag("type"):text(state.oa.type):up(); end
	end
	origin.send(reply);
	return true;
end);

-- <iq type='set' to=host><access xmlns=urn:vantro:test clear='1'>
--   <notice id range file_num file_size/> <locked jid name dep locktime/>
--   <group status range members sup_member/> <oa type address omit_type='1'/>
--   <fail ns n/></access></iq>: seeds the state (clear starts again).
module:hook("iq-set/host/"..xmlns_test..":access", function (event)
	local request = event.stanza.tags[1];
	if request.attr.clear == "1" then clear(); end
	for n in request:childtags("notice") do
		state.notices[n.attr.id] = { range = n.attr.range or "", file_num = n.attr.file_num or "0",
			file_size = n.attr.file_size or "0" };
	end
	for m in request:childtags("locked") do
		local attrs = {};
		for k, v in pairs(m.attr) do attrs[k] = v; end
		table.insert(state.locked, attrs);
	end
	local g = request:get_child("group");
	if g then
		for _, name in ipairs({ "status", "range", "members", "sup_member" }) do
			state.group[name] = g.attr[name] or state.group[name];
		end
	end
	local oa = request:get_child("oa");
	if oa then
		state.oa.type = oa.attr.type or state.oa.type;
		state.oa.address = oa.attr.address or state.oa.address;
		state.oa.omit_type = oa.attr.omit_type == "1";
	end
	for f in request:childtags("fail") do state.fail[f.attr.ns] = tonumber(f.attr.n or "1"); end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- <iq type='get' to=host><access xmlns=urn:vantro:test/></iq>: the request
-- log (<op text/>) and the notice accounts (<notice id .../>), in order.
module:hook("iq-get/host/"..xmlns_test..":access", function (event)
	local reply = st.reply(event.stanza):tag("access", { xmlns = xmlns_test });
	for _, line in ipairs(state.log) do reply:tag("op", { text = line }):up(); end
	for _, id in ipairs(sorted_keys(state.notices)) do
		local n = state.notices[id];
		reply:tag("notice", { id = id, range = n.range, file_num = n.file_num, file_size = n.file_size }):up();
	end
	event.origin.send(reply);
	return true;
end);
