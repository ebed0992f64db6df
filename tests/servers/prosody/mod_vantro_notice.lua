-- The notice component ("jabber:iq:notice"), loaded as the internal
-- component "notice.localhost". Every request is recorded. Knobs and the
-- record go through control IQs of "urn:vantro:test" (element "notice"):
--   set: send_error='1' / delete_error='1' answer those requests with an
--     error; delete_silent='1' records withdrawals unanswered; access_type, fileNum, fileSize ('-' leaves the attribute out);
--     noticeid ('' gives an empty organization); clear='1' forgets the
--     record. A child <stale to='full jid' id='..' ns='..' noticeid='..'
--     from='..'/> makes the component send a result with that (stale) id.
--   get: the recorded requests, in order.
local st = require "util.stanza";

local xmlns_notice = "jabber:iq:notice";
local xmlns_test = "urn:vantro:test";

local state = {
	recorded = {}, send_error = false, delete_error = false,
	access_type = "1", fileNum = "-", fileSize = "-", noticeid = "N100",
};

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
		reply:text_tag("noticeid", state.noticeid);
	end
	if failing then
		reply:up():up():tag("error", { type = "cancel" })
			:tag("undefined-condition", { xmlns = "urn:ietf:params:xml:ns:xmpp-stanzas" });
	end
	origin.send(reply);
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
