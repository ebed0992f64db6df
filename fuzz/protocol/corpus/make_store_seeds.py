#!/usr/bin/env python3
# Writes the seed inputs of fuzz_store_xml: a reader byte, then an element
# shaped like the fixtures of the store's tests.
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_store_xml")
os.makedirs(here, exist_ok=True)

seeds = [
    (0, "<jid J='a@x' I='m1' N='Ann' A='U1' D='D1' L='L1' P='P1' AM='Unit' DM='Dept' LM='Lv' PM='Post' PT='Main' "
        "H='h' M='mood' G='f' Y='139' T='0101' E='a@mail' W='1' S='12ab' UT='2020-01-01 00:00:00' ACC='acc' "
        "PYQ='ann' PYJ='a' USE='no'/>"),
    (1, "<jid J='alice@localhost' I='alice' A='u9' D='d99' PT='Main' W='1' S='-3'/>"),
    (2, "<unit I='D1' T='Department' P='00010001' C='4' USE='no' N='Dept' S='2'/>"),
    (3, "<level ID='L1' NAME='n' ACCOUNTID='U1' LEVEL='3' IDENTITYTAG='NULL'/>"),
    (4, "<privilege><unitid>U1</unitid><purview>pv</purview><purviewvalue>1</purviewvalue>"
        "<secretinfo>1</secretinfo><secretselect>2</secretselect><secretvalue>a,b</secretvalue></privilege>"),
    (5, "<privilege unit_id='U7' s_type='-3' f_type='12' t_type='t' level='2'/>"),
    (6, "<message from='oa@x' to='me@x'><SI>m1@x</SI><SN>Boss</SN><C>Please &amp; sign</C><ML>http://oa/1</ML>"
        "<MT>21</MT><MI>9001</MI><ST>2020-01-01 10:00:00</ST></message>"),
    (7, "<message from='p@x/pc' to='m@x/r' type='chat' id='c1' timestamp='20200101T10:00:00'>"
        "<body>b</body><name>P</name><toname>M</toname><fontstyle>bold</fontstyle></message>"),
    (7, "<message from='p@x' to='m@x' type='filetrans' id='f1'><filetrans><id>F1</id><name>a.txt</name>"
        "<size>12</size><date>2020-01-01</date></filetrans></message>"),
    (7, "<message from='p@x' to='m@x' type='vcard' id='v1'><vcardlist><vcard jid='q@x' N='Q' MT='1'/></vcardlist></message>"),
    (7, "<message from='p@x' to='m@x' type='cancel_chat' id='k1'><msgid>c1</msgid></message>"),
    (8, "<message from='g1@group.x/bob' to='m@x' type='groupchat' id='g1'><user>bob@x</user><name>Bob</name>"
        "<groupname>G</groupname><body>hi</body></message>"),
    (8, "<message from='g1@group.x' to='m@x' type='filetrans' id='g2'><filetrans><id>F2</id><name>b.png</name>"
        "<size>3</size></filetrans></message>"),
    (9, "<message from='g1@group.x' type='group_info_update'><type>name</type><member jid='b@x' name='B'/>"
        "<time>2020</time></message>"),
    (10, "<message type='add_group' from='g1@group.x' groupname='G' createname='c' jid='b@x' changjid='c@x'/>"),
    (11, "<message from='notice.x'><notice><id>n1</id><title>T</title><use>yes</use><body>n1.html</body>"
         "<range><r id='D1' name='Dept'/></range><file><f id='f' name='a.doc' size='3'/></file></notice></message>"),
]

for i, (reader, xml) in enumerate(seeds):
    with open(os.path.join(here, "seed-%02d" % i), "wb") as f:
        f.write(bytes([reader]) + xml.encode())
