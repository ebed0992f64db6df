-- The notice component ("jabber:iq:notice"), loaded as the internal
-- component "notice.localhost". Every request is recorded. Knobs and the
-- record go through control IQs of "urn:vantro:test" (element "notice"):
--   set: send_error='1' / delete_error='1' answer those requests with an
--     error; delete_silent='1' records withdrawals unanswered; access_type, fileNum, fileSize ('-' leaves the attribute out);
--     noticeid ('' gives an empty organization); clear='1' forgets the
--     record. A child <stale to='full jid' id='..' ns='..' noticeid='..'
--     from='..'/> makes the component send a result with that (stale) id.
--   get: the recorded requests, in order.
-- deliver='1' makes it act as the company's service does: a notice sent is
-- pushed to every member of its audience (people, departments with the
-- departments below them, units, "Group" for everyone; from the
-- organisation the org module loaded), a withdrawal confirmed is pushed to
-- the same people with use "no". noticeid='*' hands out a new id each time.
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local org_state = module:shared("/*/vantro_org/state");

local xmlns_notice = "jabber:iq:notice";
local xmlns_test = "urn:vantro:test";

local state = {
	recorded = {}, send_error = false, delete_error = false,
	access_type = "1", fileNum = "-", fileSize = "-", noticeid = "N100",
	deliver = false, next_id = 0, audiences = {},
};

local function find(tag, name)
	for _, c in ipairs(tag and tag.tags or {}) do
		if c.name == name then return c; end
	end
end

local function text_of(tag, name)
	local c = find(tag, name);
	return c and c:get_text() or "";
end

-- The bare JIDs a notice's range reaches.
local function audience(range)
	local org, out, seen = org_state.org, {}, {};
	local function add(j)
		j = jid_bare(j);
		if j and j ~= "" and not seen[j] then seen[j] = true; out[#out + 1] = j; end
	end
	for _, r in ipairs(range and range.tags or {}) do
		local kind, id = r.attr.type or "", r.attr.id or "";
		if kind == "Staff" or kind == "Member" then
			add(id:find("@", 1, true) and id or (id .. "@" .. module.host:gsub("^[^.]*%.", "")));
		elseif org then
			local paths = {};
			local node = org.node_index[id];
			if kind == "Department" and node and node.path ~= "" then
				for _, n in ipairs(org.nodes) do
					if n.path and n.path:sub(1, #node.path) == node.path then paths[n.id] = true; end
				end
			end
			for _, m in ipairs(org.members) do
				if m.use ~= "no" and (kind == "Group" or (kind == "Department" and (m.dept == id or paths[m.dept]))
						or (kind ~= "Department" and m.unit == id)) then
					add(m.jid);
				end
			end
		end
	end
	return out;
end

local function member_name(j)
	for _, m in ipairs(org_state.org and org_state.org.members or {}) do
		if jid_bare(m.jid) == j then return m.name; end
	end
	return j;
end

local function push(to, notice)
	module:send(st.message({ type = "notice", from = module.host, to = to, id = "notice-" .. text_of(notice, "id") })
		:add_child(notice));
end

-- A sent notice, as the service hands it to its audience.
local function deliver(from, sent)
	local id = text_of(sent, "id");
	local sender = jid_bare(from);
	local people = audience(find(sent, "range"));
	state.audiences[id] = { people = people, sender = sender, title = text_of(sent, "title") };
	for _, to in ipairs(people) do
		local n = st.stanza("notice");
		for _, name in ipairs({ "id", "title", "body", "bodysize" }) do n:text_tag(name, text_of(sent, name)); end
		n:text_tag("sendjid", sender):text_tag("sendname", member_name(sender))
			:text_tag("time", tostring(os.time())):text_tag("use", "yes");
		n:add_child(st.clone(find(sent, "range") or st.stanza("range")));
		n:add_child(st.clone(find(sent, "file") or st.stanza("file")));
		push(to, n);
	end
end

local function withdraw(id)
	local sent = state.audiences[id];
	if not sent then return; end
	state.audiences[id] = nil;
	for _, to in ipairs(sent.people) do
		push(to, st.stanza("notice"):text_tag("id", id):text_tag("title", sent.title)
			:text_tag("sendjid", sent.sender):text_tag("sendname", member_name(sent.sender)):text_tag("use", "no"));
	end
end

local function child(tag, name)
	if not tag then return nil; end
	for _, c in ipairs(tag.tags) do
		if c.name == name then return c; end
	end
end

local function answer(event)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza:get_child("query", xmlns_notice);
	if not query then return; end
	table.insert(state.recorded, st.clone(stanza));
	local org = child(query, "organization");
	local ns = org and org.attr.xmlns or "";
	if ns == "organization:notice:delete" and state.delete_silent then return true; end
	local failing = (ns == "organization:notice:send" and state.send_error)
		or (ns == "organization:notice:delete" and state.delete_error);
	local reply = st.reply(stanza);
	if failing then reply.attr.type = "error"; end
	reply:tag("query", { xmlns = xmlns_notice }):tag("organization", { xmlns = ns });
	if ns == "organization:notice:delete" then
		local notice = child(org, "notice");
		local id = notice and child(notice, "id");
		reply:tag("notice"):text_tag("id", id and id:get_text() or ""):up();
	elseif ns == "organization:notice:access" and not failing then
		local attr = { type = state.access_type };
		if state.fileNum ~= "-" then attr.fileNum = state.fileNum; end
		if state.fileSize ~= "-" then attr.fileSize = state.fileSize; end
		reply:tag("noticeid", attr):up();
	elseif ns == "organization:notice:getid" and state.noticeid ~= "" then
		local id = state.noticeid;
		if id == "*" then state.next_id = state.next_id + 1; id = "N" .. os.time() .. "-" .. state.next_id; end
		reply:text_tag("noticeid", id);
	end
	if failing then
		reply:up():up():tag("error", { type = "cancel" })
			:tag("undefined-condition", { xmlns = "urn:ietf:params:xml:ns:xmpp-stanzas" });
	end
	origin.send(reply);
	if state.deliver and not failing then
		if ns == "organization:notice:send" and child(org, "notice") then
			deliver(stanza.attr.from, child(org, "notice"));
		elseif ns == "organization:notice:delete" then
			local notice = child(org, "notice");
			withdraw(text_of(notice, "id"));
		end
	end
	return true;
end

module:hook("iq/host/"..xmlns_notice..":query", answer);
module:hook("iq/bare/"..xmlns_notice..":query", answer);

module:hook("iq-set/host/"..xmlns_test..":notice", function (event)
	local request = event.stanza.tags[1];
	local a = request.attr;
	if a.clear == "1" then state.recorded = {}; end
	if a.send_error then state.send_error = a.send_error == "1"; end
	if a.delete_error then state.delete_error = a.delete_error == "1"; end
	if a.delete_silent then state.delete_silent = a.delete_silent == "1"; end
	if a.access_type then state.access_type = a.access_type; end
	if a.fileNum then state.fileNum = a.fileNum; end
	if a.fileSize then state.fileSize = a.fileSize; end
	if a.noticeid then state.noticeid = a.noticeid; end
	if a.deliver then state.deliver = a.deliver == "1"; end
	local stale = child(request, "stale");
	event.origin.send(st.reply(event.stanza):add_child(st.clone(request)));
	if stale then
		local from = stale.attr.from or module.host;
		local reply = st.iq({ type = "result", id = stale.attr.id, from = from, to = stale.attr.to })
			:tag("query", { xmlns = xmlns_notice }):tag("organization", { xmlns = stale.attr.ns or "" });
		if stale.attr.noticeid then reply:tag("notice"):text_tag("id", stale.attr.noticeid):up(); end
		module:send(reply);
	end
	return true;
end);

module:hook("iq-get/host/"..xmlns_test..":notice", function (event)
	local reply = st.reply(event.stanza):tag("notice", { xmlns = xmlns_test });
	for _, stanza in ipairs(state.recorded) do reply:add_child(stanza); end
	event.origin.send(reply);
	return true;
end);
