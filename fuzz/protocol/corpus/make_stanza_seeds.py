#!/usr/bin/env python3
# Writes the seed inputs of fuzz_stanza, shaped like what the test servers
# (tests/servers/prosody) and the message tests send: byte 0 is 0 for plain
# delivery, 1 for an answer whose request byte 1 chooses.
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_stanza")
os.makedirs(here, exist_ok=True)

ME = "to='alice@example.com/pc'"
OA = "jabber:iq:norvik:office-auto"
plain = [
    f"<message from='bob@example.com/pc' {ME} type='chat' id='m1'><body>hi</body><name>Bob</name>"
    "<toname>Alice</toname><fontstyle>b</fontstyle></message>",
    f"<message from='team@group.example.com/bob' {ME} type='groupchat' id='g1'><user>bob@example.com</user>"
    "<name>Bob</name><groupname>Team</groupname><body>hello</body></message>",
    f"<message from='bob@example.com/pc' {ME} type='server_res' id='m9'><name>n</name><body>b</body></message>",
    f"<message from='bob@example.com/pc' {ME} type='cancel_chat' id='mc2'><msgid>bobmsg</msgid></message>",
    f"<message from='bob@example.com/pc' {ME} type='cancel_chat_re' id='mc3'><msgid>m1</msgid><status>1</status></message>",
    f"<message from='bob@example.com/pc' {ME} type='cancel_file' id='bc3'><fileid>bobfile</fileid>"
    "<filename>a.txt</filename><filesize>3</filesize></message>",
    f"<message from='bob@example.com/pc' {ME} type='filetrans' id='f1'><filetrans><id>F1</id><name>a.txt</name>"
    "<size>12</size><date>2020-01-01 10:00:00</date></filetrans><name>Bob</name></message>",
    f"<message from='bob@example.com/pc' {ME} type='filetrans_result' id='f2'><filetrans_result><id>F1</id>"
    "<name>a.txt</name><size>12</size><result>1</result></filetrans_result></message>",
    f"<message from='bob@example.com/pc' {ME} type='image' id='i1'><image><id>I1</id><name>p.png</name>"
    "<size>3</size><excelstr>x</excelstr></image></message>",
    f"<message from='bob@example.com/pc' {ME} type='microtalk' id='v1'><microtalk><id>V1</id><size>2</size>"
    "<filepath>p</filepath><filename>v.amr</filename></microtalk></message>",
    f"<message from='bob@example.com/pc' {ME} type='vcard' id='c1'><vcardlist><vcard jid='carol@example.com' N='Carol' MT='1'/>"
    "</vcardlist></message>",
    f"<message from='example.com' {ME} type='oamsg' id='9001'><SI>m1@x</SI><SN>Boss</SN><C>Please &amp; sign</C>"
    "<ML>http://oa/1</ML><MT>21</MT><MI>9001</MI></message>",
    f"<message from='example.com' {ME} type='oamsg_read' id='r1'><msgid>9001</msgid><msgid>9002</msgid></message>",
    f"<message from='example.com' {ME} type='oamsg_read' id='r2' update_type='21'/>",
    f"<message from='notice.example.com' {ME} type='notice' id='n1'><notice><id>n1</id><title>T</title><use>yes</use>"
    "<body>n1.html</body><sendjid>bob@example.com</sendjid><range><r id='D1' name='Dept'/></range>"
    "<file><f id='f' name='a.doc' size='3'/></file></notice></message>",
    f"<message from='team@group.example.com' {ME} type='add_group' id='s1' groupname='Team' createname='bob' "
    "jid='alice@example.com' changjid='bob@example.com'/>",
    f"<message from='team@group.example.com' {ME} type='destroy_group' id='s2' groupname='Team'/>",
    f"<message from='team@group.example.com' {ME} type='kitout_group' id='s3' jid='alice@example.com'/>",
    f"<message from='team@group.example.com' {ME} type='group_info_update' id='s4'><type>name</type>"
    "<member jid='bob@example.com' name='B'/><time>2020</time></message>",
    f"<message from='team@group.example.com' {ME} type='group_delete_file' id='s5'><id>F1</id></message>",
    f"<message from='team@group.example.com/bob' {ME} type='filetrans' id='g2'><user>bob@example.com</user>"
    "<filetrans><id>F2</id><name>b.png</name><size>3</size></filetrans></message>",
    f"<message from='bob@example.com' {ME} type='error' id='e1'><error type='cancel'>"
    "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>",
    f"<message from='team@group.example.com' {ME} type='error' id='e2'><error code='301' type='cancel'/></message>",
    f"<iq type='set' from='example.com' {ME} id='p1'><query xmlns='{OA}'><organization xmlns='organization:self:info:query'>"
    "<staff><jid J='alice@example.com' I='alice' A='U1' D='D1' PT='Main' W='1'/></staff></organization></query></iq>",
    f"<iq type='set' from='example.com' {ME} id='p2'><query xmlns='{OA}'><organization xmlns='organization:unit:and:role:privilege'>"
    "<privileges total='1' current='1'><privilege unit_id='U1' f_type='1' s_type='2' t_type='3'/></privileges>"
    "</organization></query></iq>",
    f"<iq type='set' from='example.com' {ME} id='p3'><query xmlns='jabber:iq:access'><organization xmlns='organization:access:notice'>"
    "<member id='bob' range='D1' file_num='2' file_size='3'/></organization></query></iq>",
    f"<iq type='set' from='example.com' {ME} id='p4'><query xmlns='jabber:iq:friends'><organization xmlns='friends:members:add'>"
    "<J>bob@example.com</J></organization></query></iq>",
    f"<iq type='set' from='example.com' {ME} id='p5'><query xmlns='jabber:iq:setting'><organization xmlns='setting:push'>"
    "<settings version='2'><s K='a' V='b'/></settings></organization></query></iq>",
    "<stream:error xmlns:stream='http://etherx.jabber.org/streams'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
]

def org(kind, body):
    return f"<iq type='result'><query xmlns='{OA}'><organization xmlns='{kind}'>{body}</organization></query></iq>"

answers = [
    (0, org("organization:alladdrprivilege:query", "<privilege><unitid>U1</unitid><purview>pv</purview>"
        "<purviewvalue>1</purviewvalue><secretinfo>1</secretinfo></privilege><privilegeinfo all='1' index='1'/>"
        "<update_time>v2</update_time>")),
    (128, org("organization:server:type", "<serverdbupdatetime>db-1</serverdbupdatetime><servertype>account</servertype>")),
    (129, org("organization:unit:query", "<units total='1' current='1'><unit I='U1' N='Unit' T='Account' P='0001' W='1' S='1'/>"
        "<unit I='D1' N='Dept' T='Department' P='00010001' C='4'/><update_time>v2</update_time></units>")),
    (130, org("organization:level:query", "<levels total='1' current='1'><level ID='L1' NAME='n' ACCOUNTID='U1' LEVEL='3'/>"
        "<account_id>U1</account_id><update_time>v2</update_time></levels>")),
    (1, org("organization:staff:query", "<info unitid='U1'><department_id>D1</department_id><update_time>v2</update_time>"
        "<staff total='1' current='1'><jid J='bob@example.com' I='bob' N='Bob' A='U1' D='D1' PT='Main' S='1' W='1'/></staff></info>")),
    (131, org("organization:self:info:query", "<staff><jid J='alice@example.com' I='alice' N='Alice' A='U1' D='D1' PT='Main'/>"
        "<update_time>v2</update_time></staff>")),
    (132, org("organization:unit:and:role:privilege", "<privileges total='1' current='1'><privilege unit_id='U1' f_type='1'"
        " s_type='-3' t_type='t'/><update_time>v2</update_time></privileges>")),
    (133, org("organization:http:url", "<httpurl>http://127.0.0.1:1/</httpurl><jyinip>127.0.0.1</jyinip><sendfilesize>10</sendfilesize>")),
    (2, org("organization:dog:auth", "<status>1</status>")),
    (3, "<iq type='result'><query xmlns='norvik:group:query:info'><groups total='1' current='1'><group_info I='team@group.example.com'"
        " T='4' NA='Team' C='alice@example.com' U='u' NI='' ISPUBLIC='0' MOOD='' P='' M='1' OM='1'/><version>2</version>"
        "<update_time>v2</update_time></groups></query></iq>"),
    (4, "<iq type='result'><query xmlns='norvik:group:query:member'><groups_members total='1' current='1'>"
        "<jid J='bob@example.com' N='Bob' USE='yes' TEMP='0'/><update_time>v2</update_time></groups_members></query></iq>"),
    (5, "<iq type='result'><query xmlns='norvik:group:file'><filelist total='1' current='1'><file id='F1' name='a.txt'"
        " size='3' date='2020' from='bob@example.com'/><update_time>v2</update_time></filelist></query></iq>"),
    (6, "<iq type='result'><query xmlns='norvik:group:notice'><notice><content>hello</content><time>2020</time></notice></query></iq>"),
    (7, "<iq type='result'><query xmlns='norvik:group:query:public'><group_info I='pub@group.example.com' NA='Pub' T='1'/></query></iq>"),
    (8, "<iq type='result'><query xmlns='norvik:group:exit'/></iq>"),
    (11, "<iq type='result'><query xmlns='norvik:group:update:nick'><nick>nn</nick></query></iq>"),
    (4, "<iq type='error'><query xmlns='norvik:group:query:member'/><error type='cancel' code='404'>"
        "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"),
    (12, "<iq type='result'><query xmlns='jabber:iq:setting'><organization xmlns='setting:getall'><settings version='3'"
         " update_time='v3'><s K='a' V='b' T='1'/></settings></organization></query></iq>"),
    (13, "<iq type='result'><query xmlns='jabber:iq:setting'><organization xmlns='setting:getvalue'><settings>"
         "<s K='a' V='b'/></settings></organization></query></iq>"),
    (15, "<iq type='result'><query xmlns='jabber:iq:access'><organization xmlns='organization:access:notice'>"
         "<member id='bob' range='D1' file_num='2' file_size='3'/></organization></query></iq>"),
    (16, "<iq type='result'><query xmlns='jabber:iq:access'><organization xmlns='organization:access:lockuser'>"
         "<member user='bob' name='Bob' time='2020'/></organization></query></iq>"),
    (17, "<iq type='result'><query xmlns='jabber:iq:access'><organization xmlns='organization:access:groupstatus'>"
         "<status>1</status><range>D1</range><members>bob</members><supmembers>carol</supmembers></organization></query></iq>"),
    (18, "<iq type='result'><query xmlns='jabber:iq:access'><organization xmlns='organization:access:oaauth'>"
         "<type>1</type><address>http://127.0.0.1/</address></organization></query></iq>"),
    (20, "<iq type='result'><query xmlns='jabber:iq:notice'><organization xmlns='notice:access'><noticeid total='3'/>"
         "</organization></query></iq>"),
    (21, "<iq type='result'><query xmlns='jabber:iq:notice'><organization xmlns='notice:getid'><noticeid>n7</noticeid>"
         "</organization></query></iq>"),
    (22, "<iq type='result'><query xmlns='jabber:iq:notice'><organization xmlns='notice:delete'><notice><id>n1</id></notice>"
         "</organization></query></iq>"),
    (23, "<iq type='result'><query xmlns='jabber:iq:friends'><version>2</version><organization xmlns='friends:members:add'>"
         "<J>bob@example.com</J></organization></query></iq>"),
    (25, "<iq type='result'><query xmlns='filetrans' type='get_download_url'><id>F1</id>"
         "<downloadurl>http://127.0.0.1:1/down/F1</downloadurl></query></iq>"),
    (26, "<iq type='result'><query xmlns='filetrans' type='get_upload_url'><id>F1</id><uploadurl>http://127.0.0.1:1/up/</uploadurl>"
         "<id_1>F1_1</id_1><uploadurl_1>http://127.0.0.1:1/up/</uploadurl_1></query></iq>"),
    (28, "<iq type='result'><query xmlns='microtalk' type='get_download_url'><status>1</status></query></iq>"),
]

n = 0
for xml in plain:
    with open(os.path.join(here, "seed-%02d" % n), "wb") as f:
        f.write(b"\x00" + xml.encode())
    n += 1
for which, xml in answers:
    with open(os.path.join(here, "seed-%02d" % n), "wb") as f:
        f.write(bytes([1, which]) + xml.encode())
    n += 1
