-- The company's account service on the stream that has not logged in:
-- "user:jid", "user:token" and "user:sms_code", with the scenarios keyed by
-- the login name.
local st = require "util.stanza";

local xmlns_errors = "urn:vantro:xmpp:stream-error";
-- What the token query must carry: the typed password, URL-encoded.
local typed_password = "open+sesame%21";

-- name -> { fields = { {key, value}, ... } in reply order, token = {...},
-- close = application condition of a stream error }
local scenarios = {
	ann = { fields = { {"user", "ann"}, {"jid", "ann@localhost"}, {"func_version", "3"}, {"pwdcode", "utf8"},
		{"can_local_auth", "1"}, {"q7inip", "10.1.1.1"}, {"q7outip", "10.2.2.2"}, {"status", "0"},
		{"newkey", "nv"} } };
	nojid = { fields = { {"user", "nojid"}, {"func_version", "3"} } };
	smsuser = { sms = "246810", fields = { {"jid", "smsuser@localhost"}, {"func_version", "3"},
		{"sms_code", "true"}, {"auth_type", "3"}, {"can_local_auth", "1"} } };
	captcha = { fields = { {"jid", "captcha@localhost"}, {"func_version", "3"}, {"verify_code", "true"},
		{"auth_type", "2"} } };
	nocaptcha = { fields = { {"jid", "nocaptcha@localhost"}, {"func_version", "3"}, {"verify_code", "false"} } };
	tokenuser = { fields = { {"jid", "tokenuser@localhost"}, {"func_version", "3"}, {"auth_type", "2"} } };
	localtoken = { token_value = "tok-local", fields = { {"jid", "localtoken@localhost"}, {"func_version", "3"},
		{"auth_type", "3"}, {"can_local_auth", "0"} } };
	oldserver = { fields = { {"jid", "oldserver@localhost"}, {"func_version", "2"}, {"pwdcode", "utf8"},
		{"auth_type", ""} } };
	v1 = { fields = { {"jid", "v1@localhost"}, {"func_version", "1"}, {"sms_code", "true"},
		{"verify_code", "true"}, {"auth_type", "2"} } };
	opsroot = { fields = { {"jid", ""}, {"func_version", "3"}, {"status", "0"} } };
	q7 = { token_status = "5", fields = { {"jid", "q7@localhost"}, {"func_version", "3"}, {"auth_type", "3"},
		{"can_local_auth", "1"} } };
	-- The OA login wants a verification code (result "9"); local login allowed.
	q7nine = { token_status = "9", fields = { {"jid", "q7nine@localhost"}, {"func_version", "3"}, {"auth_type", "3"},
		{"can_local_auth", "1"} } };
	refused = { token_status = "17", fields = { {"jid", "refused@localhost"}, {"func_version", "3"},
		{"auth_type", "2"} } };
	-- A request of the server's with the id of our query comes first.
	spoofed = { spoof = true, fields = { {"jid", "spoofed@localhost"}, {"func_version", "1"} } };
	-- No account service here: an error reply without the query.
	noservice = { reject = true };
	-- The first connection's reply asks for a token, then the stream drops at
	-- the token query; the next connection answers without one.
	flaky = { first = { {"jid", "flaky@localhost"}, {"func_version", "3"}, {"auth_type", "2"},
		{"flakykey", "stale"} }, token_drop = true,
		fields = { {"jid", "flaky@localhost"}, {"func_version", "3"} } };
	updating = { close = "server-updating" };
	updatereq = { close = "update-required" };
};

local served = {};

local function child_text(query, name)
	for _, child in ipairs(query.tags) do
		if child.name == name then return child:get_text() or ""; end
	end
end

local function reply_with(event, xmlns, fields)
	local reply = st.reply(event.stanza):tag("query", { xmlns = xmlns });
	for _, kv in ipairs(fields) do reply:text_tag(kv[1], kv[2]); end
	event.origin.send(reply);
	return true;
end

-- With "vantro_account_generic" set (the accounts of a generated
-- organisation), any other name is an account of this host, whose company
-- runs the notice service.
local generic = module:get_option_boolean("vantro_account_generic", false);
-- The feature level those accounts' server reports.
local generic_version = module:get_option_string("vantro_account_func_version", "3");

local function scenario_of(event)
	local name = child_text(event.stanza.tags[1], "user") or "";
	local scenario = scenarios[name];
	if not scenario and generic and name:match("^[%w_.-]+$") then
		scenario = { fields = { {"user", name}, {"jid", name .. "@" .. module.host}, {"func_version", generic_version},
			{"pwdcode", "utf8"}, {"can_local_auth", "1"}, {"status", "0"}, {"oa_norvik_broadcast", "1"} } };
	end
	return scenario;
end

module:hook("stanza/iq/user:jid:query", function (event)
	local scenario = scenario_of(event);
	if scenario and scenario.close then
		event.origin:close({ condition = "undefined-condition",
			extra = st.stanza(scenario.close, { xmlns = xmlns_errors }) });
		return true;
	end
	if scenario and scenario.reject then
		event.origin.send(st.error_reply(event.stanza, "cancel", "service-unavailable"));
		return true;
	end
	if scenario and scenario.spoof then
		event.origin.send(st.iq({ type = "get", id = event.stanza.attr.id })
			:tag("query", { xmlns = "user:jid" }):text_tag("jid", "mallory@localhost")
			:text_tag("func_version", "1"));
	end
	if scenario and scenario.first and not served[scenario] then
		served[scenario] = true;
		return reply_with(event, "user:jid", scenario.first);
	end
	return reply_with(event, "user:jid", scenario and scenario.fields or {});
end);

-- <iq type='set' to=host><account xmlns='urn:vantro:test' user jid
-- func_version/></iq>: that login is answered with that JID and function
-- version from now on (the demo's administrator, whose login finds no JID
-- otherwise).
module:hook("iq-set/host/urn:vantro:test:account", function (event)
	local a = event.stanza.tags[1].attr;
	if not a.user or a.user == "" then return; end
	scenarios[a.user] = { fields = { {"user", a.user}, {"jid", a.jid or ""}, {"func_version", a.func_version or "3"},
		{"pwdcode", "utf8"}, {"status", "0"} } };
	event.origin.send(st.reply(event.stanza));
	return true;
end);

module:hook("stanza/iq/user:token:query", function (event)
	local query = event.stanza.tags[1];
	local name = child_text(query, "user") or "";
	local scenario = scenarios[name] or {};
	if scenario.token_drop then
		event.origin:close();
		return true;
	end
	if scenario.token_status then
		return reply_with(event, "user:token", { {"status", scenario.token_status} });
	end
	local ok = child_text(query, "encryType") == "1"
		and child_text(query, "memberid") == name
		and child_text(query, "password") == typed_password
		and child_text(query, "smsCode") == (scenario.sms or "");
	if ok then
		return reply_with(event, "user:token",
			{ {"status", "0"}, {"token", scenario.token_value or ("tok-" .. name)} });
	end
	return reply_with(event, "user:token", { {"status", "2"}, {"left_time", "3"} });
end);

module:hook("stanza/iq/user:sms_code:query", function (event)
	local account = child_text(event.stanza.tags[1], "user");
	return reply_with(event, "user:sms_code", { {"status", account == "13800000000" and "0" or "3"} });
end);
