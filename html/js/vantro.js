// Shared by every page: the bridge to the client, label tables, small DOM helpers.
// A page sets Vantro.entry to its window's entry function before calling.
(function () {
  'use strict';
  var V = {};
  window.Vantro = V;
  V.entry = 'JSCallAsFunction';
  var handlers = {};

  // One page-to-client call; undefined when the client has not bound the entry.
  V.call = function () {
    var fn = window[V.entry];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn.apply(window, arguments);
    } catch (e) {
      V.log('call failed: ' + arguments[0] + ': ' + e);
      return undefined;
    }
  };
  V.text = function (v) { return v === undefined || v === null ? '' : String(v); };

  // Client-to-page functions this page answers.
  V.on = function (name, fn) { handlers[name] = fn; };

  // The client runs D('Name'): the text waits in the client under that name.
  function dispatch(name) {
    name = V.text(name);
    var fn = handlers[name];
    var text = V.text(V.call('getRet', name));
    if (typeof fn === 'function') {
      try { fn(text); } catch (e) { V.log(name + ': ' + e); }
    }
  }
  V.dispatch = dispatch;
  window.JYCCALL = dispatch;
  window.JYCALL = dispatch;
  window.CallJsLogin = dispatch;
  window.CCallOaTreeJs = dispatch;

  V.json = function (text) {
    if (typeof text !== 'string' || text === '') return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  };
  // The "MSG" member of a client text, as a list.
  V.msg = function (text) {
    var o = typeof text === 'string' ? V.json(text) : text;
    if (!o || o.MSG === undefined || o.MSG === null) return [];
    return Array.isArray(o.MSG) ? o.MSG : [o.MSG];
  };
  V.log = function (s) { if (window.console) console.log('[vantro] ' + s); };

  V.$ = function (id) { return document.getElementById(id); };
  V.el = function (tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  };
  V.clear = function (e) { while (e && e.firstChild) e.removeChild(e.firstChild); };
  V.show = function (e, on) { if (e) e.classList.toggle('hidden', !on); };

  // A local file shown in the page: only absolute paths become file addresses.
  V.fileUrl = function (path) {
    path = V.text(path);
    if (path.charAt(0) !== '/') return '';
    return 'file://' + path.split('/').map(encodeURIComponent).join('/');
  };
  V.photo = function (img, path, name) {
    var url = V.fileUrl(path);
    img.alt = V.text(name).slice(0, 1);
    if (url) {
      img.src = url;
      img.onerror = function () { img.removeAttribute('src'); img.className += ' nophoto'; };
    } else {
      img.className += ' nophoto';
    }
    return img;
  };
  V.avatar = function (path, name) {
    var box = V.el('span', 'avatar', V.text(name).slice(0, 1));
    var url = V.fileUrl(path);
    if (url) {
      var img = V.el('img');
      img.src = url;
      img.onerror = function () { if (img.parentNode) img.parentNode.removeChild(img); };
      box.appendChild(img);
    }
    return box;
  };

  // ---- labels: one line a key, [zh_cn, en_us] (zh_tw shows zh_cn). Each
  // window's own labels stand in its block.
  V.labels = { zh_cn: {}, en_us: {} };
  V.addLabels = function (pairs) {
    Object.keys(pairs).forEach(function (k) {
      V.labels.zh_cn[k] = pairs[k][0];
      V.labels.en_us[k] = pairs[k][1];
    });
  };
  // Shared; login, main panel, chat, history, popup, card and settings.
  V.addLabels({
    login: ['登录', 'Log in'],
    username: ['用户名', 'User name'],
    password: ['密码', 'Password'],
    server: ['服务器', 'Server'],
    port: ['端口', 'Port'],
    remember: ['记住密码', 'Remember password'],
    autologin: ['自动登录', 'Log in automatically'],
    test: ['测试连接', 'Test connection'],
    testing: ['正在测试…', 'Testing…'],
    test_ok: ['服务器可以连接', 'The server answers'],
    test_fail: ['服务器无法连接', 'The server cannot be reached'],
    logging_in: ['正在登录…', 'Logging in…'],
    trying: ['正在连接', 'Connecting to'],
    sms_code: ['短信验证码', 'SMS code'],
    sms_send: ['获取验证码', 'Send code'],
    sms_sent: ['验证码已发送', 'Code sent'],
    settings: ['设置', 'Settings'],
    back: ['返回', 'Back'],
    delete_user: ['删除', 'Remove'],
    already: ['该用户已在本机登录', 'This user is already logged in on this computer'],
    login_failed: ['登录失败，错误码：', 'Login failed, code '],
    wrong_password: ['用户名或密码错误', 'Wrong user name or password'],
    unreachable: ['无法连接服务器', 'No server could be reached'],
    locked: ['账号已锁定', 'The account is locked'],
    unknown_error: ['登录出错', 'Login error'],
    need_name: ['请输入用户名和密码', 'Enter a user name and a password'],
    language: ['语言', 'Language'],
    online: ['在线', 'Online'],
    away: ['离开', 'Away'],
    busy: ['忙碌', 'Busy'],
    dnd: ['请勿打扰', 'Do not disturb'],
    offline: ['离线', 'Offline'],
    status: ['状态', 'Status'],
    recent: ['消息', 'Messages'],
    org: ['组织', 'Organisation'],
    search: ['搜索', 'Search'],
    no_result: ['没有结果', 'No results'],
    im: ['聊天', 'Chats'],
    norviktype1: ['待办', 'To do'],
    norviktype2: ['提醒', 'Reminders'],
    norviktype3: ['公文', 'Documents'],
    norviktype4: ['邮件与公告', 'Mail & notices'],
    all: ['全部', 'All'],
    pin: ['置顶', 'Pin'],
    unpin: ['取消置顶', 'Unpin'],
    remove: ['删除', 'Remove'],
    ignore: ['忽略', 'Ignore'],
    ignore_all: ['全部忽略', 'Ignore all'],
    exit: ['退出', 'Exit'],
    minimize: ['最小化', 'Minimise'],
    about: ['关于', 'About'],
    loading: ['加载中…', 'Loading…'],
    wait: ['正在更新组织…', 'Updating the organisation…'],
    link_lost: ['网络已断开，正在重连…', 'Connection lost, reconnecting…'],
    send: ['发送', 'Send'],
    history: ['历史消息', 'History'],
    picture: ['图片', 'Picture'],
    file: ['文件', 'File'],
    accept: ['接收', 'Accept'],
    refuse: ['拒绝', 'Refuse'],
    resend: ['重发', 'Send again'],
    sending: ['发送中', 'Sending'],
    failed: ['发送失败', 'Not sent'],
    read: ['已送达', 'Delivered'],
    members: ['群成员', 'Members'],
    close: ['关闭', 'Close'],
    type_here: ['输入消息…', 'Type a message…'],
    enter_send: ['按 Enter 发送', 'Enter sends'],
    ctrl_send: ['按 Ctrl+Enter 发送', 'Ctrl+Enter sends'],
    uploading: ['上传中', 'Uploading'],
    downloading: ['下载中', 'Downloading'],
    done: ['完成', 'Done'],
    file_failed: ['传输失败', 'Transfer failed'],
    cancelled: ['已取消', 'Cancelled'],
    accepted: ['对方已接收', 'Accepted'],
    refused: ['对方已拒绝', 'Refused'],
    keyword: ['关键字', 'Keyword'],
    first: ['首页', 'First'],
    prev: ['上一页', 'Previous'],
    next: ['下一页', 'Next'],
    last: ['末页', 'Last'],
    pages: ['页', 'pages'],
    no_msg: ['没有消息', 'No messages'],
    ok: ['确定', 'OK'],
    cancel: ['取消', 'Cancel'],
    exit_app: ['退出程序', 'Exit the program'],
    min_tray: ['最小化到托盘', 'Minimise to the tray'],
    dont_ask: ['不再提示', 'Do not ask again'],
    new_msg: ['新消息', 'New messages'],
    pin_box: ['固定', 'Keep open'],
    general: ['常规', 'General'],
    chat: ['聊天', 'Chat'],
    msg_keep: ['OA消息保存天数', 'Keep OA messages (days)'],
    autostart: ['开机自动启动', 'Start with the desktop'],
    keep_top: ['主面板总在最前', 'Main panel always on top'],
    close_type: ['关闭主面板时', 'Closing the main panel'],
    audio: ['消息提示音', 'Message sound'],
    save_path: ['文件保存位置', 'Save files in'],
    choose: ['选择…', 'Choose…'],
    clear_cache: ['清除图片缓存', 'Clear picture cache'],
    cleared: ['已清除', 'Cleared'],
    save: ['保存', 'Save'],
    department: ['部门', 'Department'],
    position: ['职务', 'Position'],
    phone: ['电话', 'Phone'],
    mobile: ['手机', 'Mobile'],
    mail: ['邮箱', 'Mail'],
    unit: ['单位', 'Unit'],
    sign: ['签名', 'Mood'],
    chat_btn: ['发消息', 'Message'],
    system_msg: ['系统消息', 'System message'],
    open_folder: ['打开文件夹', 'Open folder'],
    mail_from: ['发件人', 'From'],
    error: ['错误', 'Error'],
  });
  // Shared widgets.
  V.addLabels({
    confirm: ['确认', 'Confirm'], yes: ['是', 'Yes'], no: ['否', 'No']
  });
  // Main panel: groups, friends, menus.
  V.addLabels({
    groups: ['群组', 'Groups'],
    friends: ['好友', 'Friends'],
    open: ['打开', 'Open'],
    card: ['个人资料', 'Card'],
    send_msg: ['发消息', 'Send a message'],
    remove_all: ['全部删除', 'Remove all'],
    remove_all_ask: ['删除这一类的全部消息？', 'Remove every message of this kind?'],
    oa_home: ['办公首页', 'OA home'],
    new_notice: ['发公告', 'New notice'],
    round_panel: ['切换到悬浮窗', 'Switch to the round panel'],
    unit_info: ['单位信息', 'Unit information'],
    member_count: ['人数', 'Members'],
    refresh: ['刷新', 'Refresh'],
    dept_group: ['创建部门群', 'Create a department group'],
    dept_group_ask: ['创建部门群：', 'Create the department group of'],
    new_group: ['创建群', 'New group'],
    no_groups: ['还没有群', 'No groups yet'],
    no_group_right: ['您没有创建群的权限', 'You may not create groups'],
    group_members: ['群成员', 'Members'],
    group_info: ['群资料', 'Group information'],
    leave_group: ['退出该群', 'Leave the group'],
    dissolve_group: ['解散该群', 'Dissolve the group'],
    new_friend_group: ['新建分组', 'New friend group'],
    rename: ['重命名', 'Rename'],
    delete_friend_group: ['删除分组', 'Delete the group'],
    delete_friend_group_ask: ['删除这个分组？', 'Delete this friend group?'],
    no_friends: ['还没有好友', 'No friends yet'],
    add_friend: ['加为好友', 'Add to friends'],
    remove_friend: ['删除好友', 'Remove from friends'],
    remove_friend_ask: ['从好友中删除？', 'Remove from your friends?'],
    friend_added: ['已加为好友', 'Added to your friends'],
  });
  // Person card.
  V.addLabels({
    edit_sign: ['点击修改签名', 'Click to change your mood'],
  });
  // Chat.
  V.addLabels({
  });
  // History.
  V.addLabels({
  });
  // Group windows.
  V.addLabels({
  });
  // Notice windows.
  V.addLabels({
    notice: ['公告', 'Notice'],
    edit_notice: ['编辑公告', 'Edit notice'],
    notice_from: ['发布人：', 'From:'],
    notice_to: ['接收范围：', 'To:'],
    notice_subject: ['标题', 'Title'],
    attachments: ['附件', 'Attachments'],
    attach: ['添加附件', 'Attach a file'],
    save_draft: ['存草稿', 'Save draft'],
    saving: ['正在保存…', 'Saving…'],
    draft_saved: ['草稿已保存', 'Draft saved'],
    notice_sent: ['公告已发送', 'The notice was sent'],
    send_failed: ['公告发送失败', 'The notice was not sent'],
    no_answer: ['服务器没有应答，可以再次发送', 'No answer from the server; you may send again'],
    no_recipients: ['请选择接收范围', 'Choose who receives the notice'],
    no_title: ['请输入标题', 'Enter a title'],
    not_online: ['网络未连接，公告暂时无法发送', 'You are offline; the notice cannot be sent now'],
    no_notice_right: ['您没有发布公告的权限', 'You may not send notices'],
    uploads_pending: ['还有附件正在上传，不带这些附件发送？', 'Some files are still uploading. Send without them?'],
    download: ['下载', 'Download'],
    downloaded: ['已下载', 'Downloaded'],
    save_as: ['另存为', 'Save as'],
    one_download: ['请等待当前下载完成', 'Wait until the current download ends'],
    file_missing: ['文件已不存在', 'The file is no longer there'],
    choose_recipients: ['选择接收范围', 'Choose recipients'],
    my_dept: ['我的部门', 'My department'],
    my_unit: ['我的单位', 'My units'],
    main_unit: ['我的主单位', 'My main unit'],
    all_units: ['全部单位', 'All units'],
    add: ['添加', 'Add'],
    add_depts: ['添加下属部门', 'Add every department below'],
    not_in_org: ['组织中已没有该部门', 'This is no longer in the organisation'],
    notice_gone: ['该公告已撤回或删除', 'This notice was withdrawn or deleted'],
    notice_withdrawn: ['公告已撤回：', 'Notice withdrawn: '],
  });
  // Settings.
  V.addLabels({
  });
  // Tray list, round panel, about, pushed message, update information, admin console.
  V.addLabels({
  });
  // Desktop: window frames and prompts.
  V.addLabels({
  });
  V.lang = 'zh_cn';
  V.setLang = function (code) {
    code = V.text(code);
    V.lang = V.labels[code] ? code : (code === 'zh_tw' ? 'zh_cn' : 'zh_cn');
    document.documentElement.lang = V.lang === 'en_us' ? 'en' : 'zh';
  };
  V.t = function (key) {
    var table = V.labels[V.lang] || V.labels.zh_cn;
    return table[key] !== undefined ? table[key] : (V.labels.en_us[key] || key);
  };
  // Fills every element with data-l (text) or data-lp (placeholder) or data-lt (title).
  V.applyLabels = function (root) {
    root = root || document;
    var i, list = root.querySelectorAll('[data-l]');
    for (i = 0; i < list.length; i++) list[i].textContent = V.t(list[i].getAttribute('data-l'));
    list = root.querySelectorAll('[data-lp]');
    for (i = 0; i < list.length; i++) list[i].placeholder = V.t(list[i].getAttribute('data-lp'));
    list = root.querySelectorAll('[data-lt]');
    for (i = 0; i < list.length; i++) list[i].title = V.t(list[i].getAttribute('data-lt'));
  };
  // Asks the client for its language and labels the page.
  V.start = function (entry, ready) {
    V.entry = entry || V.entry;
    var go = function () {
      V.setLang(V.call('getLanguageType'));
      V.applyLabels();
      if (ready) ready();
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
    else go();
  };

  V.statusWord = function (code) {
    switch (V.text(code)) {
      case '1': return 'online';
      case '2': return 'away';
      case '3': return 'busy';
      case '4': return 'dnd';
      default: return 'offline';
    }
  };
  // A message body as text with links that the client opens.
  V.richText = function (box, text, openLink) {
    var re = /https?:\/\/[^\s<>"]+/g, last = 0, m;
    text = V.text(text);
    while ((m = re.exec(text)) !== null) {
      if (m.index > last) box.appendChild(document.createTextNode(text.slice(last, m.index)));
      var a = V.el('a', 'link', m[0]);
      a.href = '#';
      (function (url) { a.onclick = function (ev) { ev.preventDefault(); openLink(url); }; })(m[0]);
      box.appendChild(a);
      last = m.index + m[0].length;
    }
    if (last < text.length) box.appendChild(document.createTextNode(text.slice(last)));
    return box;
  };

  // ---- widgets every page shares

  // A human-readable size of a byte count ("12.3 KB"); a text that is not a
  // number is shown as it is.
  V.size = function (bytes) {
    var n = Number(bytes);
    if (V.text(bytes) === '' || !isFinite(n)) return V.text(bytes);
    var units = ['B', 'KB', 'MB', 'GB', 'TB'], i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(Math.round(n)) : n.toFixed(n < 10 ? 1 : 0)) + ' ' + units[i];
  };

  // A label key's text, or the literal text of an entry ({label} or {text}).
  function labelOf(entry) { return entry.text !== undefined ? V.text(entry.text) : V.t(entry.label); }

  // Context menu at a point: entries [{label|text, action, disabled}], null a
  // separator. One menu at a time; it closes on a choice, a click elsewhere,
  // Escape or when the page loses the focus.
  var openMenu = null;
  V.closeMenu = function () {
    if (!openMenu) return;
    var m = openMenu;
    openMenu = null;
    if (m.parentNode) m.parentNode.removeChild(m);
  };
  V.menu = function (x, y, entries) {
    V.closeMenu();
    entries = (entries || []).filter(function (e, i, all) {
      return e || (i > 0 && i < all.length - 1 && all[i - 1]);
    });
    if (!entries.length) return null;
    var ul = V.el('ul', 'menu');
    ul.setAttribute('role', 'menu');
    entries.forEach(function (e) {
      if (!e) { ul.appendChild(V.el('li', 'sep')); return; }
      var li = V.el('li', e.disabled ? 'disabled' : '', labelOf(e));
      li.setAttribute('role', 'menuitem');
      if (e.id) li.setAttribute('data-menu', e.id);
      if (!e.disabled) {
        li.onclick = function (ev) {
          ev.stopPropagation();
          V.closeMenu();
          e.action();
        };
      }
      ul.appendChild(li);
    });
    document.body.appendChild(ul);
    var w = ul.offsetWidth, h = ul.offsetHeight;
    ul.style.left = Math.max(0, Math.min(x, window.innerWidth - w - 2)) + 'px';
    ul.style.top = Math.max(0, Math.min(y, window.innerHeight - h - 2)) + 'px';
    openMenu = ul;
    return ul;
  };
  // Right-click on el shows the entries fn(ev) gives.
  V.contextMenu = function (el, fn) {
    el.addEventListener('contextmenu', function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      V.menu(ev.clientX, ev.clientY, fn(ev));
    });
  };
  document.addEventListener('mousedown', function (ev) {
    if (openMenu && !openMenu.contains(ev.target)) V.closeMenu();
  }, true);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape') {
      if (openMenu) { V.closeMenu(); ev.preventDefault(); return; }
      var d = dialogs[dialogs.length - 1];
      if (d) { ev.preventDefault(); d.cancel(); }
    } else if (ev.key === 'Enter' && dialogs.length && !openMenu) {
      var top = dialogs[dialogs.length - 1];
      if (ev.target && ev.target.tagName === 'TEXTAREA') return;
      if (top.primary) { ev.preventDefault(); top.primary(); }
    }
  });
  window.addEventListener('blur', function () { V.closeMenu(); });

  // A modal dialog inside the page: {title|titleText, text, body (an
  // element), buttons: [{label|text, primary, action}], cancel}. A button's
  // action returning false keeps the dialog open. Escape cancels, Enter
  // presses the primary button. Returns {close, box}.
  var dialogs = [];
  V.dialog = function (opts) {
    var overlay = V.el('div', 'overlay');
    var box = V.el('div', 'dialog');
    box.setAttribute('role', 'dialog');
    if (opts.title || opts.titleText) {
      box.appendChild(V.el('div', 'dialog-title', opts.titleText !== undefined ? opts.titleText : V.t(opts.title)));
    }
    if (opts.text !== undefined) box.appendChild(V.el('div', 'dialog-text', opts.text));
    if (opts.body) box.appendChild(opts.body);
    var bar = V.el('div', 'dialog-buttons');
    var d = { box: box };
    d.close = function () {
      var i = dialogs.indexOf(d);
      if (i >= 0) dialogs.splice(i, 1);
      if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
    };
    d.cancel = function () {
      d.close();
      if (opts.cancel) opts.cancel();
    };
    var buttons = opts.buttons || [{ label: 'ok', primary: true }];
    buttons.forEach(function (b) {
      var btn = V.el('button', b.primary ? 'primary' : '', labelOf(b));
      if (b.id) btn.id = b.id;
      var press = function () {
        if (b.action && b.action() === false) return;
        d.close();
      };
      btn.onclick = press;
      if (b.primary) d.primary = press;
      bar.appendChild(btn);
    });
    box.appendChild(bar);
    overlay.appendChild(box);
    overlay.addEventListener('mousedown', function (ev) { if (ev.target === overlay) ev.preventDefault(); });
    document.body.appendChild(overlay);
    dialogs.push(d);
    var first = box.querySelector('input, textarea, select') || bar.querySelector('button.primary');
    if (first) first.focus();
    return d;
  };
  V.alert = function (text, done) {
    return V.dialog({ text: text, buttons: [{ label: 'ok', primary: true, action: done }], cancel: done });
  };
  // ok(checked) when confirmed; opts.check: a label key for a check box
  // shown under the question (its state is handed to ok).
  V.confirm = function (text, ok, opts) {
    opts = opts || {};
    var body = null, box = null;
    if (opts.check) {
      body = V.el('label', 'check');
      box = V.el('input');
      box.type = 'checkbox';
      box.id = 'dialogCheck';
      body.appendChild(box);
      body.appendChild(V.el('span', '', V.t(opts.check)));
    }
    return V.dialog({
      title: opts.title, text: text, body: body, cancel: opts.cancel,
      buttons: [{ label: opts.okLabel || 'ok', primary: true, id: 'dialogOk', action: function () { ok(box ? box.checked : false); } },
                { label: 'cancel', id: 'dialogCancel', action: opts.cancel }],
    });
  };
  // ok(value) with the typed text; returning false from ok keeps it open.
  V.prompt = function (title, value, ok, opts) {
    opts = opts || {};
    var input = V.el('input');
    input.type = 'text';
    input.id = 'dialogInput';
    input.value = V.text(value);
    if (opts.maxLength) input.maxLength = opts.maxLength;
    return V.dialog({
      title: title, body: input,
      buttons: [{ label: 'ok', primary: true, id: 'dialogOk', action: function () { return ok(input.value); } },
                { label: 'cancel', id: 'dialogCancel' }],
    });
  };

  // A list of rows in a <ul>: opts.key(row) names a row, opts.draw(row, li)
  // fills its item, opts.open(row) on a double click or Enter,
  // opts.select(row) on a click, opts.menu(row) the entries of its context
  // menu, opts.sort(a, b) the order, opts.empty a label key shown when empty.
  V.list = function (ul, opts) {
    var rows = {}, order = [], selected = null;
    var list = { ul: ul };
    if (!ul.hasAttribute('tabindex')) ul.tabIndex = 0;
    function item(key) { return ul.querySelector('li[data-key="' + cssEscape(key) + '"]'); }
    function draw(row) {
      var key = V.text(opts.key(row));
      var li = V.el('li', key === selected ? 'selected' : '');
      li.setAttribute('data-key', key);
      opts.draw(row, li);
      li.addEventListener('click', function () { list.select(key); });
      if (opts.open) li.addEventListener('dblclick', function () { opts.open(rows[key]); });
      if (opts.menu) {
        V.contextMenu(li, function () {
          list.select(key);
          return opts.menu(rows[key]);
        });
      }
      return li;
    }
    function render() {
      V.clear(ul);
      if (opts.sort) order.sort(function (a, b) { return opts.sort(rows[a], rows[b]); });
      order.forEach(function (k) { ul.appendChild(draw(rows[k])); });
      if (!order.length && opts.empty) ul.appendChild(V.el('li', 'empty', V.t(opts.empty)));
    }
    list.set = function (all) {
      rows = {};
      order = [];
      (all || []).forEach(function (r) {
        var k = V.text(opts.key(r));
        if (rows[k] === undefined) order.push(k);
        rows[k] = r;
      });
      if (selected !== null && rows[selected] === undefined) selected = null;
      render();
    };
    // Adds or replaces one row (a new one first when atTop).
    list.put = function (row, atTop) {
      var k = V.text(opts.key(row));
      if (rows[k] === undefined) {
        if (atTop) order.unshift(k); else order.push(k);
      }
      rows[k] = row;
      render();
    };
    list.remove = function (key) {
      key = V.text(key);
      if (rows[key] === undefined) return;
      delete rows[key];
      order.splice(order.indexOf(key), 1);
      if (selected === key) selected = null;
      render();
    };
    list.get = function (key) { return rows[V.text(key)]; };
    list.rows = function () { return order.map(function (k) { return rows[k]; }); };
    list.render = render;
    list.selected = function () { return selected === null ? undefined : rows[selected]; };
    list.select = function (key) {
      key = V.text(key);
      if (rows[key] === undefined) return;
      var old = selected !== null && item(selected);
      if (old) old.classList.remove('selected');
      selected = key;
      var li = item(key);
      if (li) { li.classList.add('selected'); if (li.scrollIntoView) li.scrollIntoView({ block: 'nearest' }); }
      if (opts.select) opts.select(rows[key]);
    };
    ul.addEventListener('keydown', function (ev) {
      var i = selected === null ? -1 : order.indexOf(selected);
      if (ev.key === 'ArrowDown' && i < order.length - 1) { list.select(order[i + 1]); ev.preventDefault(); }
      else if (ev.key === 'ArrowUp' && i > 0) { list.select(order[i - 1]); ev.preventDefault(); }
      else if (ev.key === 'Enter' && i >= 0 && opts.open) { opts.open(rows[selected]); ev.preventDefault(); }
    });
    render();
    return list;
  };
  function cssEscape(s) { return String(s).replace(/["\\]/g, '\\$&'); }

  // A tree whose children are asked for when a node is first opened:
  // opts.key(data), opts.leaf(data), opts.draw(data, row) fills a node's
  // row, opts.load(data) asks for the children (answered with fill(key,
  // children)), opts.open(data) on a double click of a leaf, opts.click(data,
  // row, ev), opts.menu(data) the context menu's entries. opts.reload asks
  // again at every opening.
  V.tree = function (ul, opts) {
    var nodes = {};
    var tree = { ul: ul };
    function make(data) {
      var key = V.text(opts.key(data));
      var leaf = !!(opts.leaf && opts.leaf(data));
      var li = V.el('li');
      var row = V.el('div', 'node');
      row.setAttribute('data-key', key);
      var twisty = V.el('span', 'twisty', leaf ? '' : '▸');
      row.appendChild(twisty);
      var label = V.el('span', 'label grow');
      row.appendChild(label);
      li.appendChild(row);
      var n = { key: key, data: data, leaf: leaf, li: li, row: row, label: label, twisty: twisty,
                ul: null, open: false, loaded: false };
      if (!leaf) {
        n.ul = V.el('ul', 'hidden');
        li.appendChild(n.ul);
      }
      nodes[key] = n;
      opts.draw(data, label, n);
      row.addEventListener('click', function (ev) {
        if (!n.leaf) tree.toggle(key);
        if (opts.click) opts.click(n.data, row, ev);
      });
      row.addEventListener('dblclick', function () { if (n.leaf && opts.open) opts.open(n.data); });
      if (opts.menu) V.contextMenu(row, function () { return opts.menu(n.data, n); });
      return li;
    }
    function drop(ulEl) {
      var rows = ulEl.querySelectorAll('.node[data-key]');
      for (var i = 0; i < rows.length; i++) delete nodes[rows[i].getAttribute('data-key')];
    }
    // The children of a node (its key), or of the root (null).
    tree.fill = function (parentKey, children) {
      var n = parentKey === null || parentKey === undefined ? null : nodes[V.text(parentKey)];
      var target = n ? n.ul : ul;
      if (!target) return;
      drop(target);
      V.clear(target);
      (children || []).forEach(function (c) { target.appendChild(make(c)); });
      if (n) n.loaded = true;
    };
    tree.node = function (key) { return nodes[V.text(key)]; };
    tree.toggle = function (key, open) {
      var n = nodes[V.text(key)];
      if (!n || n.leaf) return;
      n.open = open === undefined ? !n.open : !!open;
      n.twisty.textContent = n.open ? '▾' : '▸';
      n.ul.classList.toggle('hidden', !n.open);
      if (n.open && (!n.loaded || opts.reload) && opts.load) {
        n.loaded = true;
        opts.load(n.data, n);
      }
    };
    // Draws a node again with new data.
    tree.update = function (key, data) {
      var n = nodes[V.text(key)];
      if (!n) return;
      if (data) n.data = data;
      V.clear(n.label);
      opts.draw(n.data, n.label, n);
    };
    tree.remove = function (key) {
      var n = nodes[V.text(key)];
      if (!n) return;
      if (n.ul) drop(n.ul);
      delete nodes[n.key];
      if (n.li.parentNode) n.li.parentNode.removeChild(n.li);
    };
    tree.each = function (fn) { Object.keys(nodes).forEach(function (k) { fn(nodes[k]); }); };
    return tree;
  };

  // A file being sent or received: name, size, progress and state, and the
  // actions that fit its state. opts: {name, size, actions}; set({percent,
  // state, error, actions}) changes it.
  V.fileBox = function (opts) {
    var el = V.el('div', 'filebox');
    var top = V.el('div', 'row');
    top.appendChild(V.el('span', 'fileicon', fileKind(opts.name)));
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'filename ellipsis', opts.name));
    var meta = V.el('div', 'filemeta muted small', V.size(opts.size));
    mid.appendChild(meta);
    top.appendChild(mid);
    el.appendChild(top);
    var bar = V.el('div', 'progress hidden');
    var fill = V.el('div');
    bar.appendChild(fill);
    el.appendChild(bar);
    var state = V.el('div', 'filestate small');
    el.appendChild(state);
    var acts = V.el('div', 'fileactions');
    el.appendChild(acts);
    var box = { el: el };
    box.set = function (o) {
      if (o.percent !== undefined && o.percent !== null) {
        var p = Math.max(0, Math.min(100, Number(o.percent) || 0));
        fill.style.width = p + '%';
        V.show(bar, p < 100);
      }
      if (o.done) V.show(bar, false);
      if (o.state !== undefined) {
        state.textContent = V.text(o.state);
        state.className = 'filestate small' + (o.error ? ' error' : '');
      }
      if (o.actions) {
        V.clear(acts);
        o.actions.forEach(function (a) {
          var link = V.el('a', 'link', labelOf(a));
          link.href = '#';
          if (a.id) link.setAttribute('data-action', a.id);
          link.onclick = function (ev) { ev.preventDefault(); a.action(); };
          acts.appendChild(link);
        });
      }
      return box;
    };
    box.set({ actions: opts.actions || [] });
    return box;
  };
  function fileKind(name) {
    var m = /\.([A-Za-z0-9]{1,5})$/.exec(V.text(name));
    return m ? m[1].toUpperCase() : 'FILE';
  }

  // Pages of a list: first, previous, "page / pages", next, last;
  // onPage(n) with n from 1.
  V.pager = function (el, onPage) {
    var page = 1, pages = 1;
    V.clear(el);
    var buttons = {};
    function go(n) {
      n = Math.max(1, Math.min(pages, n));
      if (n !== page) { page = n; show(); onPage(n); }
    }
    ['first', 'prev', 'at', 'next', 'last'].forEach(function (k) {
      if (k === 'at') { buttons.at = V.el('span', 'muted small'); el.appendChild(buttons.at); return; }
      var b = V.el('button', 'flat small', V.t(k));
      b.setAttribute('data-page', k);
      b.onclick = function () {
        go(k === 'first' ? 1 : k === 'prev' ? page - 1 : k === 'next' ? page + 1 : pages);
      };
      buttons[k] = b;
      el.appendChild(b);
    });
    function show() {
      buttons.at.textContent = page + ' / ' + pages;
      buttons.first.disabled = buttons.prev.disabled = page <= 1;
      buttons.next.disabled = buttons.last.disabled = page >= pages;
    }
    show();
    return {
      set: function (n, count) {
        pages = Math.max(1, Number(count) || 1);
        page = Math.max(1, Math.min(pages, Number(n) || 1));
        show();
      },
      page: function () { return page; },
      pages: function () { return pages; },
    };
  };

  // Tabs: buttons with data-pane naming the pane each shows; onShow(pane id).
  V.tabs = function (bar, onShow) {
    var buttons = bar.querySelectorAll('[data-pane]');
    function show(id) {
      for (var i = 0; i < buttons.length; i++) {
        var on = buttons[i].getAttribute('data-pane') === id;
        buttons[i].classList.toggle('active', on);
        V.show(V.$(buttons[i].getAttribute('data-pane')), on);
      }
      if (onShow) onShow(id);
    }
    for (var i = 0; i < buttons.length; i++) {
      (function (b) { b.addEventListener('click', function () { show(b.getAttribute('data-pane')); }); })(buttons[i]);
    }
    return { show: show };
  };
})();
