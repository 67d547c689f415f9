#!/bin/sh
# Starts Tomcat 10's WebDAV servlet on 127.0.0.1 and a free port, from a
# private CATALINA_BASE inside DIR (the system's Tomcat instance and its
# configuration are never touched). Prints the base URL.
#
#   start-tomcat.sh DIR [--auth none|basic] [--port PORT|LOW-HIGH]
#
# --auth basic protects /dav/ for DAV_USER / DAV_PASSWORD (default dav /
# dav-secret). Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-tomcat.sh
. "$(dirname "$0")/common.sh"

CATALINA_HOME=/usr/share/tomcat10
need_file "$CATALINA_HOME/bin/catalina.sh" tomcat10
need_program java default-jre-headless

read_dir_and_auth "$@"
case "$AUTH" in
    none) AUTH_CONF= ;;
    basic) AUTH_CONF="<security-constraint>
    <web-resource-collection><web-resource-name>dav</web-resource-name><url-pattern>/*</url-pattern></web-resource-collection>
    <auth-constraint><role-name>dav</role-name></auth-constraint>
  </security-constraint>
  <login-config><auth-method>BASIC</auth-method><realm-name>$DAV_REALM</realm-name></login-config>
  <security-role><role-name>dav</role-name></security-role>" ;;
    *) fail "--auth takes none or basic" ;;
esac

prepare_dir "$DIR"
mkdir -p "$DIR/conf" "$DIR/logs" "$DIR/temp" "$DIR/work" "$DIR/webapps"
cp "$CATALINA_HOME/etc/logging.properties" "$DIR/conf/" 2>/dev/null ||
    cp /etc/tomcat10/logging.properties "$DIR/conf/" 2>/dev/null || :

# The users file holds the password as it is (Tomcat's plain credential
# handler), readable by the server's user only.
umask 077
printf '<tomcat-users><role rolename="dav"/><user username="%s" password="%s" roles="dav"/></tomcat-users>\n' \
    "$(xml_escape "$DAV_USER")" "$(xml_escape "$DAV_PASSWORD")" >"$DIR/conf/tomcat-users.xml"
umask 022

# The WebDAV servlet serves every path of the context, writable, with
# listings; the context is /dav over the tree.
cat >"$DIR/conf/web.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<web-app xmlns="https://jakarta.ee/xml/ns/jakartaee" version="5.0">
  <servlet>
    <servlet-name>webdav</servlet-name>
    <servlet-class>org.apache.catalina.servlets.WebdavServlet</servlet-class>
    <init-param><param-name>readonly</param-name><param-value>false</param-value></init-param>
    <init-param><param-name>listings</param-name><param-value>true</param-value></init-param>
    <load-on-startup>1</load-on-startup>
  </servlet>
  <servlet-mapping><servlet-name>webdav</servlet-name><url-pattern>/*</url-pattern></servlet-mapping>
  $AUTH_CONF
</web-app>
EOF

launch() {
    cat >"$DIR/conf/server.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Server port="-1" shutdown="SHUTDOWN">
  <GlobalNamingResources>
    <Resource name="UserDatabase" auth="Container" type="org.apache.catalina.UserDatabase"
              factory="org.apache.catalina.users.MemoryUserDatabaseFactory"
              pathname="$DIR/conf/tomcat-users.xml" readonly="true"/>
  </GlobalNamingResources>
  <Service name="Catalina">
    <Connector address="127.0.0.1" port="$1" protocol="HTTP/1.1" connectionTimeout="20000"
               maxThreads="20" URIEncoding="UTF-8"/>
    <Engine name="Catalina" defaultHost="localhost">
      <Realm className="org.apache.catalina.realm.UserDatabaseRealm" resourceName="UserDatabase"/>
      <Host name="localhost" appBase="$DIR/webapps" unpackWARs="false" autoDeploy="false">
        <Context path="/dav" docBase="$DIR/www/dav"/>
      </Host>
    </Engine>
  </Service>
</Server>
EOF
    # Without a UTF-8 default, Java turns names outside ASCII into "?".
    LC_ALL=C.UTF-8 CATALINA_HOME=$CATALINA_HOME CATALINA_BASE=$DIR CATALINA_TMPDIR=$DIR/temp \
        CATALINA_PID= JAVA_OPTS="-Dfile.encoding=UTF-8 -Dsun.jnu.encoding=UTF-8 -Xshare:auto" \
        CATALINA_OPTS="-Xmx256m" "$CATALINA_HOME/bin/catalina.sh" run &
}

# A JVM on a busy machine takes seconds to listen.
START_SECONDS=60
start_with_retries "$DIR" launch
