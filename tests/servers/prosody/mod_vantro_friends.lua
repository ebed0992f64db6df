-- The friends service ("jabber:iq:friends") for the tests, on the
-- VirtualHost: requests come without "to" (iq/self). It keeps friend groups
-- and friends per account with stamps ("v<n>") and answers the select forms
-- with "all" (no or unknown stamp) or the changes since the stamp (removals
-- with USE "no"). The service version is settable; "0" turns it off: the
-- group list then carries version 0 and no groups.
--
-- Control IQs (urn:vantro:test, element "friendsctl", to the host, attribute
-- user = the account's name), by action: reset; version v; error ns (the
-- next request on that organization namespace fails); group id name so st
-- use (a change made on the server); member jid gi n ty s use; push ns ids
-- (a "set" from the host to the user's sessions: "group" or "J" children,
-- ids separated by ","); log (get: every request received) and clear.
local st = require "util.stanza";

local xmlns = "jabber:iq:friends";
local xmlns_test = "urn:vantro:test";

local users = {};
local function user_state(name)
	local s = users[name];
	if not s then
		s = { ver = 1, version = "1", groups = {}, gorder = {}, members = {}, morder = {}, log = {}, faults = {} };
		users[name] = s;
	end
	return s;
end

local function bump(s) s.ver = s.ver + 1; return s.ver; end
local function stamp_num(text) return tonumber((text or ""):match("^v(%d+)$")) or 0; end

local function set_group(s, a)
	local g = s.groups[a.id];
	if not g then
		g = { ID = a.id, N = "", SO = "0", ST = "close", T = "2020-01-01 10:00:00", USE = "yes" };
		s.groups[a.id] = g;
		table.insert(s.gorder, a.id);
	end
	if a.name then g.N = a.name; end
	if a.so then g.SO = a.so; end
	if a.st then g.ST = a.st; end
	g.USE = a.use or "yes";
	g.ver = bump(s);
end

local function set_member(s, a)
	local m = s.members[a.jid];
	if not m then
		m = { J = a.jid, N = "", GI = "", P = "", TY = "in", S = "0", T = "2020-01-01 10:00:00", USE = "yes" };
		s.members[a.jid] = m;
		table.insert(s.morder, a.jid);
	end
	if a.gi then m.GI = a.gi; end
	if a.n then m.N = a.n; end
	if a.ty then m.TY = a.ty; end
	if a.s then m.S = a.s; end
	m.USE = a.use or "yes";
	m.ver = bump(s);
end

local function child(tag, name)
	if not tag then return nil; end
	for _, c in ipairs(tag.tags) do if c.name == name then return c; end end
end

local function list_reply(reply, s, since, container, order, map, names)
	local all = since == 0;
	reply:tag(container, { type = all and "all" or "delta", update_time = "v" .. s.ver });
	for _, id in ipairs(order) do
		local item = map[id];
		if (all and item.USE ~= "no") or (not all and item.ver > since) then
			local attrs = {};
			for _, k in ipairs(names) do attrs[k] = item[k]; end
			reply:tag(container == "groups" and "group" or "member", attrs):up();
		end
	end
	reply:up();
end

module:hook("iq/self/" .. xmlns .. ":query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or not origin.username then return; end
	local kind = stanza.attr.type;
	if kind ~= "get" and kind ~= "set" then return true; end
	local s = user_state(origin.username);
	table.insert(s.log, st.clone(stanza));
	local org = child(stanza.tags[1], "organization");
	local ns = org and org.attr.xmlns or "";
	if s.faults[ns] and #s.faults[ns] > 0 then
		table.remove(s.faults[ns], 1);
		origin.send(st.error_reply(stanza, "cancel", "service-unavailable"));
		return true;
	end
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns });
	if ns == "organization:friends:select:group" then
		reply:text_tag("version", s.version);
		reply:tag("organization", { xmlns = ns });
		if s.version ~= "0" then
			list_reply(reply, s, stamp_num(org:get_child_text("update_time")), "groups", s.gorder, s.groups,
				{ "ID", "N", "SO", "ST", "T", "USE" });
		end
	elseif ns == "organization:friends:select:member" then
		reply:tag("organization", { xmlns = ns });
		list_reply(reply, s, stamp_num(org:get_child_text("update_time")), "members", s.morder, s.members,
			{ "J", "N", "GI", "P", "TY", "S", "T", "USE" });
	elseif ns == "organization:friends:add:group" or ns == "organization:friends:modify:group"
		or ns == "organization:friends:delete:group" then
		reply:tag("organization", { xmlns = ns });
		for g in org:childtags("group") do
			local del = ns == "organization:friends:delete:group";
			set_group(s, { id = g.attr.ID, name = g.attr.N, so = g.attr.SO, st = g.attr.ST, use = del and "no" or "yes" });
			reply:text_tag("group", g.attr.ID);
		end
	elseif ns == "organization:friends:add:member" or ns == "organization:friends:delete:member" then
		reply:tag("organization", { xmlns = ns });
		for j in org:childtags("jid") do
			if ns == "organization:friends:add:member" then
				set_member(s, { jid = j.attr.J, gi = j.attr.GID, n = j.attr.N, ty = j.attr.T, s = j.attr.S });
			else
				set_member(s, { jid = j.attr.J, use = "no" });
			end
			reply:text_tag("J", j.attr.J);
		end
	end
	origin.send(reply);
	return true;
end);

local function control(event)
	local stanza = event.stanza;
	local a = stanza.tags[1].attr;
	local s = user_state(a.user or "");
	local reply = st.reply(stanza);
	if a.action == "reset" then users[a.user] = nil;
	elseif a.action == "version" then s.version = a.v or "1";
	elseif a.action == "error" then
		s.faults[a.ns] = s.faults[a.ns] or {};
		table.insert(s.faults[a.ns], true);
	elseif a.action == "group" then set_group(s, a);
	elseif a.action == "member" then set_member(s, a);
	elseif a.action == "push" then
		local iq = st.stanza("iq", { type = "set", id = "fpush" .. bump(s), from = module.host });
		iq:tag("query", { xmlns = xmlns }):tag("organization", { xmlns = a.ns });
		local element = a.ns:match("member$") and "J" or "group";
		for id in (a.ids or ""):gmatch("[^,]+") do iq:text_tag(element, id); end
		local sessions = prosody.hosts[module.host].sessions[a.user];
		if sessions then
			for _, session in pairs(sessions.sessions) do
				local copy = st.clone(iq);
				copy.attr.to = session.full_jid;
				session.send(copy);
			end
		end
	elseif a.action == "log" then
		reply:tag("log", { xmlns = xmlns_test });
		for _, logged in ipairs(s.log) do reply:add_child(logged); end
		reply:up();
	elseif a.action == "clear" then s.log = {};
	end
	event.origin.send(reply);
	return true;
end
module:hook("iq-set/host/" .. xmlns_test .. ":friendsctl", control);
module:hook("iq-get/host/" .. xmlns_test .. ":friendsctl", control);
